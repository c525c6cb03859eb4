/*
 * Builds the viewer's widgets and wiring, turns the feature layer's node tree into tree items with
 * one StuNodeInfo per node, applies level, filter and favourite hiding, and tears it all down.
 * update parses the file under m_readMutex. On the first load after a clear it creates the items
 * and queues every value node, and a reading thread is started when none is running. Later loads
 * only re-run the hiding. m_nodeInfoMap links each node to its item and value record, and
 * findNode, findItem and the reading thread all go through it. clear stops the thread before
 * freeing the records it writes.
 */
#include "PropertyTreeViewerEx.h"
#include "PropertyTreeSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTreeWidget>

#include <cstdlib>

#include "Feature/XmlViewerFeature.h"

using namespace PropertyTreeSupport;

PropertyTreeViewerEx::PropertyTreeViewerEx(QWidget* parent) : QSplitter(Qt::Vertical, parent)
{
    m_topBar = new QWidget(this);
    auto* top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);
    m_collapseBtn = new QPushButton("☰ 折叠", m_topBar);
    m_collapseBtn->setToolTip("折叠");
    m_expandBtn = new QPushButton("☷ 展开", m_topBar);
    m_expandBtn->setToolTip("展开");
    // Both buttons get the expand button's text width plus 18 px, so they match.
    const int buttonWidth = m_expandBtn->fontMetrics().horizontalAdvance(m_expandBtn->text()) + 18;
    m_collapseBtn->setMaximumWidth(buttonWidth);
    m_expandBtn->setMaximumWidth(buttonWidth);
    m_favoriteBtn = new QPushButton("☆（收藏数:--）", m_topBar);
    m_favoriteBtn->setToolTip("显示收藏属性");
    auto* levelLabel = new QLabel("用户等级:", m_topBar);
    levelLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_visibilityCombo = new QComboBox(m_topBar);
    m_visibilityCombo->setView(new QListView(m_visibilityCombo));
    m_visibilityCombo->setStyleSheet(kComboRowStyle);
    m_visibilityCombo->addItems({"推荐", "专家", "大师"});
    // Index 2 agrees with the default m_visibilityLevel of 2. It is set before the signal is
    // connected, so visibilityChanged does not run here.
    m_visibilityCombo->setCurrentIndex(2);
    top->addWidget(m_collapseBtn);
    top->addWidget(m_expandBtn);
    top->addWidget(m_favoriteBtn);
    top->addWidget(levelLabel, 1);
    top->addWidget(m_visibilityCombo);

    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setPlaceholderText("属性筛选（多个关键字用英文逗号分隔）");
    m_filterEdit->setClearButtonEnabled(true);
    m_filterEdit->addAction(magnifierIcon(), QLineEdit::LeadingPosition);

    m_treeWidget = new QTreeWidget(this);
    m_treeWidget->setColumnCount(2);
    m_treeWidget->setHeaderLabels({"property", "value"});
    m_treeWidget->setAlternatingRowColors(true);
    m_treeWidget->setStyleSheet(kTreeStyle);
    // Installed on the viewport, where the tree's mouse events arrive.
    m_treeWidget->viewport()->installEventFilter(this);

    m_textBrowser = new QTextBrowser(this);

    addWidget(m_topBar);
    addWidget(m_filterEdit);
    addWidget(m_treeWidget);
    addWidget(m_textBrowser);
    // Index 2 is the tree, so it takes the spare height.
    setStretchFactor(2, 2);
    setContentsMargins(0, 9, 0, 0);

    m_plainIcon = starIcon("☆", 0.08);
    m_hoverIcon = starIcon("☆", 0.5);
    m_favoriteIcon = starIcon("★", 0.7);

    // Polling controls: built for completeness, never placed; the view does not poll.
    m_pollBar = new QWidget(); // owned here; a child would become a pane of the splitter
    auto* poll = new QGridLayout(m_pollBar);
    poll->setContentsMargins(0, 0, 0, 0);
    poll->setSpacing(3);
    m_pollCheck = new QCheckBox("属性树 Polling |", m_pollBar);
    m_pollCheck->setChecked(true);
    auto* periodLabel = new QLabel("周期(ms):", m_pollBar);
    m_pollPeriodSpin = new QSpinBox(m_pollBar);
    m_pollPeriodSpin->setRange(10, 60000);
    m_pollPeriodSpin->setValue(1000);
    m_pollPeriodSpin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    auto* pollLine = new QWidget(m_pollBar);
    pollLine->setFixedHeight(1);
    pollLine->setStyleSheet("background-color:lightGray;");
    poll->addWidget(m_pollCheck, 0, 0);
    poll->addWidget(periodLabel, 0, 1);
    poll->addWidget(m_pollPeriodSpin, 0, 2);
    poll->addWidget(pollLine, 1, 0, 1, 3);
    connect(m_pollCheck, &QCheckBox::toggled, this, [periodLabel, this](bool on) {
        periodLabel->setEnabled(on);
        m_pollPeriodSpin->setEnabled(on);
    });
    connect(m_pollPeriodSpin, &QSpinBox::editingFinished, this, &PropertyTreeViewerEx::updatePollingState);

    connect(m_collapseBtn, &QPushButton::clicked, m_treeWidget, &QTreeWidget::collapseAll);
    connect(m_expandBtn, &QPushButton::clicked, this, [this] {
        m_treeWidget->expandAll();
        m_treeWidget->resizeColumnToContents(0);
    });
    connect(m_favoriteBtn, &QPushButton::clicked, this, &PropertyTreeViewerEx::favoriteBtnClicked);
    connect(m_visibilityCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PropertyTreeViewerEx::visibilityChanged);
    connect(m_filterEdit, &QLineEdit::textChanged, this, &PropertyTreeViewerEx::filterTextChanged);
    connect(m_treeWidget, &QTreeWidget::itemClicked, this, &PropertyTreeViewerEx::on_treeWidget_itemClicked);

    // Started only by a successful update, after which it runs processMouseMove every 50 ms.
    m_mouseTimer.setInterval(50);
    connect(&m_mouseTimer, &QTimer::timeout, this, &PropertyTreeViewerEx::processMouseMove);
    // The signal is emitted by the reading thread. The queued connection makes updateNodeSlot run
    // in the window thread's event loop, where touching widgets is allowed.
    connect(this, &PropertyTreeViewerEx::nodeValueUpdated, this, &PropertyTreeViewerEx::updateNodeSlot,
            Qt::QueuedConnection);
}

PropertyTreeViewerEx::~PropertyTreeViewerEx()
{
    // clear stops the thread and frees every record. m_pollBar has no parent, so it is deleted
    // explicitly.
    clear();
    delete m_pFavoriteSettings;
    delete m_pollBar;
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

void PropertyTreeViewerEx::update(QWidget* owner, const QString& path)
{
    setCursor(Qt::WaitCursor);
    m_treeWidget->setCursor(Qt::WaitCursor);
    m_filterEdit->setCursor(Qt::WaitCursor);
    m_xmlPath = path;
    m_pOwner = owner;
    // True when no tree has been built since construction or the last clear.
    const bool firstLoad = !m_loaded;

    if (firstLoad)
        loadFavorites(path);
    bool parsed = false;
    bool built = false;
    {
        // The lock is held because initNodeMap rebuilds the feature layer that the reading thread
        // uses.
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        // A missing feature object counts as a parse failure and leads to the warning.
        parsed = m_pFeature && m_pFeature->initNodeMap(QFile::encodeName(path).toStdString()) == ZV_OK;
        if (parsed && firstLoad) {
            m_nodeTree = {};
            built = m_pFeature->getNodeTree(&m_nodeTree) == ZV_OK; // no "Root": nothing to show, no warning
            m_readQueue.clear();
        } else {
            // On a reload, a successful parse reuses the existing tree and items.
            built = parsed;
        }
        if (built) {
            updateNodeTreeItem(nullptr, m_nodeTree.pNodeList, m_nodeTree.nNodeNum, firstLoad);
            m_loaded = true;
        }
    }
    // Outside the lock: the box runs an event loop in which the reading thread's batches are shown.
    if (!parsed)
        QMessageBox::warning(this, "警告", "XML 文件解析失败！");

    // The flags are reset before the start because a previous stopReading leaves m_stopRead true.
    if (built && !m_readFuture.valid()) {
        m_stopRead = false;
        m_updateConsumed = true;
        m_initialReading = true;
        m_readFuture = std::async(std::launch::async, [this] { readNodeValueLoop(); });
    }
    if (built) {
        updatePollingState();
        m_mouseTimer.start();
    }
    m_treeWidget->resizeColumnToContents(0);
    unsetCursor();
    m_treeWidget->unsetCursor();
    m_filterEdit->unsetCursor();
}

// Returns true when every non-null record under this parent is hidden, and then hides the parent;
// count 0 also returns true. For example, a category whose two features are both filtered out
// returns true and its item is hidden. If one stays visible, the result is false and the category
// keeps the state setItemHidden gave it.
bool PropertyTreeViewerEx::updateNodeTreeItem(QTreeWidgetItem* parent, ZV_XML_NODE_BASE** records, int count,
                                              bool firstLoad)
{
    bool allHidden = true;
    for (int i = 0; i < count; ++i) {
        ZV_XML_NODE_BASE* node = records[i];
        if (!node)
            continue;
        StuNodeInfo* info = nullptr;
        if (firstLoad) {
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_treeWidget);
            const QString name = utf8(node->pName);
            item->setIcon(0, m_favorites.count(name) ? m_favoriteIcon : m_plainIcon);
            item->setText(0, utf8(node->pDisplayName));
            item->setToolTip(0, utf8(node->pToolTip));
            // The node pointer is stored in the item so findNode can map the item back to it.
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(node)));
            info = new StuNodeInfo;
            info->pItem = item;
            if (!node->bIsCategory)
                info->pValue = allocUninitiatedValue(node->enInterfaceType);
            m_nodeInfoMap[node] = info;
        } else {
            // On a reload, nodes without an entry are skipped.
            auto it = m_nodeInfoMap.find(node);
            if (it == m_nodeInfoMap.end())
                continue;
            info = it->second;
        }
        QTreeWidgetItem* item = info->pItem;
        setItemHidden(item, node);
        if (!node->bIsCategory) {
            if (firstLoad) {
                // Queued directly, with the caller holding m_readMutex and no permit released. A
                // freshly started thread sees the non-empty queue on its first pass.
                m_readQueue.push_back(node);
                item->setText(1, kReading);
            }
            if (!item->isHidden())
                allHidden = false;
        } else {
            auto* category = reinterpret_cast<ZV_XML_CATEGORY_NODE*>(node);
            if (!updateNodeTreeItem(item, category->pChildren, category->nChildNum, firstLoad)) {
                // While a filter is active, a category with visible children is expanded so the
                // matches show.
                if (!m_keywords.isEmpty())
                    item->setExpanded(true);
                allHidden = false;
            }
        }
    }
    if (parent && allHidden)
        parent->setHidden(true);
    return allHidden;
}

int PropertyTreeViewerEx::accessModeOf(ZV_XML_NODE_BASE* node) const
{
    auto it = m_nodeInfoMap.find(node);
    // AM_Undefined means the thread has not read a mode yet, so the description's mode is used
    // instead.
    if (it != m_nodeInfoMap.end() && it->second->nAccessMode != AM_Undefined)
        return it->second->nAccessMode;
    return node->enAccessMode;
}

void PropertyTreeViewerEx::setItemHidden(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node)
{
    // For example, at level 0 Expert (1) and Guru (2) nodes are hidden, and Invisible (3) exceeds
    // every level the combo offers. For value nodes, favourites-only takes precedence over
    // keywords. A keyword keeps a node when it is a case-insensitive substring of pName, not of
    // the display name; categories depend only on their children.
    bool hidden = accessModeOf(node) == AM_NI || static_cast<int>(node->enVisibility) > m_visibilityLevel;
    if (!hidden && !node->bIsCategory) {
        const QString name = utf8(node->pName);
        if (m_favoritesOnly) {
            hidden = !m_favorites.count(name);
        } else if (!m_keywords.isEmpty()) {
            hidden = std::none_of(m_keywords.begin(), m_keywords.end(),
                                  [&](const QString& k) { return name.contains(k, Qt::CaseInsensitive); });
        }
    }
    item->setHidden(hidden);
}

ZV_XML_NODE_BASE* PropertyTreeViewerEx::findNode(QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    auto* node = static_cast<ZV_XML_NODE_BASE*>(item->data(0, Qt::UserRole).value<void*>());
    // Null when the item's node has no entry, such as after clear.
    return m_nodeInfoMap.count(node) ? node : nullptr;
}

QTreeWidgetItem* PropertyTreeViewerEx::findItem(const QString& name)
{
    // A linear scan comparing each node's pName; the first match wins.
    for (const auto& [node, info] : m_nodeInfoMap)
        if (utf8(node->pName) == name)
            return info->pItem;
    return nullptr;
}

QWidget* PropertyTreeViewerEx::editorOf(const QString& name)
{
    QTreeWidgetItem* item = findItem(name);
    // The editor is the widget placed in column 1.
    return item ? m_treeWidget->itemWidget(item, 1) : nullptr;
}

bool PropertyTreeViewerEx::readQueueDrained()
{
    std::lock_guard<std::timed_mutex> lock(m_readMutex);
    return m_readQueue.empty();
}

// ---------------------------------------------------------------------------------------------------------------
// Clearing

void PropertyTreeViewerEx::clear()
{
    m_mouseTimer.stop();
    // The thread writes the value records, so it must stop before they are freed below.
    stopReading();
    m_loaded = false;
    m_initialReading = false;
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        for (auto& [node, info] : m_nodeInfoMap) {
            free(info->pValue);
            delete info;
        }
        m_nodeInfoMap.clear();
        m_widgetNodeMap.clear();
        // Clearing the tree deletes every item, which is why m_hoveredItem is reset afterwards.
        m_treeWidget->clear();
        m_readQueue.clear();
        m_pOwner = nullptr;
    }
    m_hoveredItem = nullptr;
    m_filterEdit->clear();
    m_filterEdit->setEnabled(true);
    m_keywords.clear();
    m_favoritesOnly = false;
    m_favoriteBtn->setText("☆（收藏数:--）");
    m_favoriteBtn->setStyleSheet("");
    // Saved before the set and group are cleared, so the current favourites persist.
    saveFavorites();
    m_favorites.clear();
    m_favoriteGroup.clear();
}
