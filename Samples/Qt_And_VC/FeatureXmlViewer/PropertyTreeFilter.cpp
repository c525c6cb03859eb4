// The property tree's clicks, keyword filter and visibility levels.
#include "PropertyTreeViewerEx.h"
#include "PropertyTreeSupport.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTreeWidget>

#include <cstdlib>

#include "Feature/XmlViewerFeature.h"

using namespace PropertyTreeSupport;

// ---------------------------------------------------------------------------------------------------------------
// Clicks, filter, levels

void PropertyTreeViewerEx::on_treeWidget_itemClicked(QTreeWidgetItem* item, int)
{
    // Shows the clicked node's details in the text browser and toggles its favourite if the press
    // landed on the star. For a value node it also queues a read.
    ZV_XML_NODE_BASE* node = findNode(item);
    if (!node)
        return;
    const char* name = node->pName;
    QString text;
    text += "[DisplayName] " + utf8(node->pDisplayName) + "\n";
    text += "[KeyName] " + utf8(name) + "\n";
    text += QString("[IntfaceType] ") + interfaceTypeText(node->enInterfaceType) + "\n";
    {
        // Limits and access mode are read live from the node map under the read lock; a failed
        // limits read shows READ ERROR instead.
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        if (node->enInterfaceType == IFT_IInteger) {
            ZV_XML_INTVALUE v{};
            text += m_pFeature->getIntValue(name, &v) == ZV_OK
                        ? QString("[Limits] max:%1, min:%2, inc:%3").arg(v.nMax).arg(v.nMin).arg(v.nInc)
                        : QString("[Limits] (READ ERROR)");
            text += "\n";
        } else if (node->enInterfaceType == IFT_IFloat) {
            ZV_XML_FLOATVALUE v{};
            text += m_pFeature->getFloatValue(name, &v) == ZV_OK
                        ? QString("[Limits] fMax:%1, fMin:%2").arg(shortest(v.fMax), shortest(v.fMin))
                        : QString("[Limits] (READ ERROR)");
            text += "\n";
        } else if (node->enInterfaceType == IFT_IEnumeration) {
            // A zero-filled heap copy, capped at ZV_XML_MAX_ENUM_ENTRIES entries. The trailing
            // separator is chopped, so "On, Off, " becomes "On, Off".
            auto* v = static_cast<ZV_XML_ENUMVALUE_STR*>(calloc(1, sizeof(ZV_XML_ENUMVALUE_STR)));
            if (m_pFeature->getEnumValueStr(name, v) == ZV_OK) {
                QString entries;
                for (uint32_t i = 0; i < v->nSupportedNum && i < ZV_XML_MAX_ENUM_ENTRIES; ++i)
                    entries += utf8(v->chSupportValue[i]) + ", ";
                entries.chop(entries.endsWith(", ") ? 2 : 0);
                text += "[Enumeration Entries]: " + entries + "\n";
            } else {
                text += "[Enumeration entries] (READ ERROR)\n";
            }
            free(v);
        }
        _ZV_XML_ACCESS_MODE_ mode = AM_Undefined;
        if (m_pFeature->getNodeAccessMode(name, &mode) == ZV_OK)
            text += QString("[AccessMode] ") + accessModeText(mode) + "\n";
    }
    text += QString("[Visibility] ") + visibilityText(node->enVisibility) + "\n";
    QString description = utf8(node->pDescription);
    if (description.endsWith('\n'))
        description.chop(1);
    text += "[Description] " + description + "\n";
    m_textBrowser->setPlainText(text);
    m_textBrowser->verticalScrollBar()->setValue(0);

    // The star sits in a square at the left end of the item.
    const QRect rect = m_treeWidget->visualItemRect(item);
    // The square is as wide as the row is tall: a 20 px row starting at x 0 gives a star from 0 to
    // 19.
    const QRect star(rect.left(), rect.top(), rect.height(), rect.height());
    // m_lastPressPos is recorded by the viewport branch of eventFilter.
    if (star.contains(m_lastPressPos)) {
        if (node->bIsCategory)
            setGroupFavoriteStatus(item, node);
        else
            setItemFavoriteStatus(item, node);
        updateFavoriteBtnText();
    }
    // Reset so a click without a freshly recorded press cannot hit the star.
    m_lastPressPos = QPoint(-1, -1);

    if (!node->bIsCategory)
        queueRead(node);
}

void PropertyTreeViewerEx::splitKeywords()
{
    // Empty parts are skipped: "a,,b" gives [a, b].
    m_keywords = m_filterEdit->text().split(',', Qt::SkipEmptyParts);
}

void PropertyTreeViewerEx::filterTextChanged(const QString& text)
{
    if (!m_loaded)
        return;
    const QStringList keywords = text.split(',', Qt::SkipEmptyParts);
    // The tree is rebuilt only when the keyword list really changes. Typing a trailing comma, from
    // "a" to "a,", keeps [a] and rebuilds nothing.
    if (keywords == m_keywords)
        return;
    m_keywords = keywords;
    update(m_pOwner, m_xmlPath);
}

void PropertyTreeViewerEx::visibilityChanged(int index)
{
    // Index 0 and 1 keep their level; any other index, e.g. -1 or 3, becomes 2.
    m_visibilityLevel = index == 0 ? 0 : index == 1 ? 1 : 2;
    // The keywords are re-read from the edit so the rebuild uses the current filter.
    splitKeywords();
    if (m_loaded)
        update(m_pOwner, m_xmlPath);
}
