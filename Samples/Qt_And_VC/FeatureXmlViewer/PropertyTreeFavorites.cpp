// The property tree's favourites: the star icons, the favourites-only view and their settings file.
#include "PropertyTreeViewerEx.h"
#include "PropertyTreeSupport.h"

#include <QCursor>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

#include "Feature/XmlViewerFeature.h"

using namespace PropertyTreeSupport;

// ---------------------------------------------------------------------------------------------------------------
// Favourites

void PropertyTreeViewerEx::favoriteBtnClicked()
{
    // Switches between the whole tree and favourites only. Entering favourites-only is refused
    // when nothing is favourited; leaving it always works.
    if (!m_loaded)
        return;
    if (!m_favoritesOnly && m_favorites.empty()) {
        QMessageBox::information(this, "警告", "尚未收藏任何属性，\n点击属性左边五角星可收藏。");
        return;
    }
    // Style and filter are set from the old state before it flips. Entering favourites-only turns
    // the button orange and disables the keyword filter; leaving restores both.
    m_favoriteBtn->setStyleSheet(m_favoritesOnly ? "" : "color:#ffaa00;");
    m_filterEdit->setEnabled(m_favoritesOnly);
    m_favoritesOnly = !m_favoritesOnly;
    updateFavoriteBtnText();
    // The tree is rebuilt for the new view. In favourites-only it is fully expanded with the name
    // column fitted.
    update(m_pOwner, m_xmlPath);
    if (m_favoritesOnly) {
        m_treeWidget->expandAll();
        m_treeWidget->resizeColumnToContents(0);
    }
}

void PropertyTreeViewerEx::updateFavoriteBtnText()
{
    const QString text = QString("%1（收藏数:%2）").arg(m_favoritesOnly ? "★" : "☆").arg(m_favorites.size());
    m_favoriteBtn->setText(text);
    // The button is kept 18 px wider than its text.
    m_favoriteBtn->setMaximumWidth(m_favoriteBtn->fontMetrics().horizontalAdvance(text) + 18);
}

// Toggles one node's favourite mark. A newly favourited hidden item is re-checked by
// setItemHidden. An unfavourited one is hidden in the favourites-only view, otherwise shown with
// the hover star if selected.
void PropertyTreeViewerEx::setItemFavoriteStatus(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node)
{
    const QString name = utf8(node->pName);
    if (!m_favorites.count(name)) {
        m_favorites.insert(name);
        item->setIcon(0, m_favoriteIcon);
        if (item->isHidden())
            setItemHidden(item, node);
    } else {
        m_favorites.erase(name);
        if (m_favoritesOnly) {
            item->setIcon(0, m_plainIcon);
            item->setHidden(true);
        } else {
            item->setIcon(0, item->isSelected() ? m_hoverIcon : m_plainIcon);
        }
    }
}

// Sets the mark to the given state whatever the current one is, without touching visibility.
void PropertyTreeViewerEx::forceFavorite(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node, bool favorite)
{
    const QString name = utf8(node->pName);
    if (favorite)
        m_favorites.insert(name);
    else
        m_favorites.erase(name);
    item->setIcon(0, favorite ? m_favoriteIcon : m_plainIcon);
}

void PropertyTreeViewerEx::setGroupFavoriteStatus(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node)
{
    // Every descendant ends in the opposite of the category's former state.
    const bool state = m_favorites.count(utf8(node->pName)) > 0;
    // node must be a category; the cast reads its child list.
    auto* category = reinterpret_cast<ZV_XML_CATEGORY_NODE*>(node);
    // Each child is forced to the category's old state and then toggled. For a category not yet
    // favourited, state is false, every child ends favourited, and the category's own toggle below
    // favourites it too. Children with no tree entry are skipped.
    for (int i = 0; i < category->nChildNum; ++i) {
        ZV_XML_NODE_BASE* child = category->pChildren[i];
        auto it = child ? m_nodeInfoMap.find(child) : m_nodeInfoMap.end();
        if (it == m_nodeInfoMap.end())
            continue;
        if (child->bIsCategory) {
            forceFavorite(it->second->pItem, child, state);
            setGroupFavoriteStatus(it->second->pItem, child);
        } else {
            forceFavorite(it->second->pItem, child, state);
            setItemFavoriteStatus(it->second->pItem, child);
        }
    }
    setItemFavoriteStatus(item, node);
}

void PropertyTreeViewerEx::processMouseMove()
{
    // Re-runs the hover logic only when the item under the cursor differs from the last hovered
    // one.
    const QPoint pos = m_treeWidget->viewport()->mapFromGlobal(QCursor::pos());
    QTreeWidgetItem* item = m_treeWidget->itemAt(pos);
    if (item != m_hoveredItem)
        itemEntered(item, 0);
}

void PropertyTreeViewerEx::itemEntered(QTreeWidgetItem* item, int)
{
    // The previous item loses its hover star unless it is a favourite. The new one shows the
    // filled star if favourited, else the hover star.
    if (ZV_XML_NODE_BASE* previous = findNode(m_hoveredItem); previous && !m_favorites.count(utf8(previous->pName)))
        m_hoveredItem->setIcon(0, m_plainIcon);
    if (ZV_XML_NODE_BASE* node = findNode(item))
        item->setIcon(0, m_favorites.count(utf8(node->pName)) ? m_favoriteIcon : m_hoverIcon);
    m_hoveredItem = item;
}

void PropertyTreeViewerEx::loadFavorites(const QString& path)
{
    // The settings file is opened once and reused.
    if (!m_pFavoriteSettings)
        m_pFavoriteSettings = new QSettings("FavoriteProperty.ini", QSettings::IniFormat);
    // Favourites are grouped by the XML file name alone, so files with the same name in different
    // folders share one group. Each key in the group is a favourite name.
    m_favoriteGroup = QFileInfo(path).fileName();
    m_favorites.clear();
    m_pFavoriteSettings->beginGroup(m_favoriteGroup);
    for (const QString& key : m_pFavoriteSettings->childKeys())
        m_favorites.insert(key);
    m_pFavoriteSettings->endGroup();
}

void PropertyTreeViewerEx::saveFavorites()
{
    if (!m_pFavoriteSettings || m_favoriteGroup.isEmpty())
        return;
    m_pFavoriteSettings->beginGroup(m_favoriteGroup);
    // remove with an empty key clears the whole group, so names unfavourited since loading are
    // dropped before the current set is written.
    m_pFavoriteSettings->remove("");
    for (const QString& name : m_favorites)
        m_pFavoriteSettings->setValue(name, 1);
    m_pFavoriteSettings->endGroup();
    m_pFavoriteSettings->sync();
}
