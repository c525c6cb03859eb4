#include "PropertyTreeViewerEx.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Feature/XmlViewerFeature.h"
#include "MyLinearWidget.h"

namespace {

constexpr const char* kReading = "读取中...";
constexpr const char* kComboRowStyle = "QAbstractItemView::item{ min-height:25px; }";
constexpr const char* kTreeStyle =
    "QTreeView {show-decoration-selected: 1;}"
    "QTreeView::item { border: 1px solid #d9d9d9;border-top-color: transparent;border-bottom-color: transparent;}"
    "QTreeView::item:hover {background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e7effd, stop: 1 "
    "#cbdaf1);border: 1px solid #bfcde4;}"
    "QTreeView::item:selected {border: 1px solid #567dbc;}"
    "QTreeView::item:selected:active{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6ea1f1, stop: "
    "1 #567dbc);}"
    "QTreeView::item:selected:!active {background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6b9be8, "
    "stop: 1 #577fbf);}";

QIcon starIcon(const QString& star, double opacity)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(opacity);
    QFont font = painter.font();
    font.setPixelSize(54);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, star);
    return QIcon(pixmap);
}

QIcon magnifierIcon()
{
    QPixmap pixmap(120, 120);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 8, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(QRect(QPoint(10, 10), QPoint(83, 83)));
    painter.drawLine(81, 81, 100, 100);
    return QIcon(pixmap);
}

QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

QString hexStatus(uint32_t status) { return QString::number(status, 16); }

QString utf8(const char* text) { return QString::fromUtf8(text ? text : ""); }

const char* interfaceTypeText(int type)
{
    static const char* const texts[] = {"IFT_IValue",   "IFT_IBase",     "IFT_IInteger",     "IFT_IBoolean",
                                        "IFT_ICommand", "IFT_IFloat",    "IFT_IString",      "IFT_IRegister",
                                        "IFT_ICategory", "IFT_IEnumeration", "IFT_IEnumEntry", "IFT_IPort"};
    return type >= 0 && type <= 11 ? texts[type] : "未定义";
}

const char* accessModeText(int mode)
{
    static const char* const texts[] = {"AM_NI, 不可实现", "AM_NA, 不可用",        "AM_WO, 只写",
                                        "AM_RO, 只读",     "AM_RW, 读写",          "AM_Undefined, 未定义",
                                        "AM_CycleDetect, 内部用于AccessMode循环检测"};
    return mode >= 0 && mode <= 6 ? texts[mode] : texts[AM_Undefined];
}

const char* visibilityText(int visibility)
{
    static const char* const texts[] = {"Beginner", "Expert", "Guru", "Invisible"};
    return visibility >= 0 && visibility <= 3 ? texts[visibility] : "UndefinedVisibility";
}

size_t valueSize(int type)
{
    switch (type) {
    case IFT_IInteger: return sizeof(ZV_XML_INTVALUE);
    case IFT_IBoolean: return sizeof(bool);
    case IFT_IFloat: return sizeof(ZV_XML_FLOATVALUE);
    case IFT_IString: return sizeof(ZV_XML_STRINGVALUE);
    case IFT_IEnumeration: return sizeof(ZV_XML_ENUMVALUE_STR);
    default: return 0;
    }
}

// Zero-filled value record of the node's type; none for types without a value.
void* allocUninitiatedValue(int type)
{
    const size_t size = valueSize(type);
    return size ? calloc(1, size) : nullptr;
}

QString macText(int64_t value)
{
    QStringList parts;
    for (int shift = 40; shift >= 0; shift -= 8)
        parts << QString::number((static_cast<uint64_t>(value) >> shift) & 0xFF, 16).toUpper();
    return parts.join(':');
}

QString ipText(int64_t value)
{
    const auto v = static_cast<uint64_t>(value);
    return QString("%1.%2.%3.%4").arg((v >> 24) & 0xFF).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

int clampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

} // namespace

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
    m_treeWidget->viewport()->installEventFilter(this);

    m_textBrowser = new QTextBrowser(this);

    addWidget(m_topBar);
    addWidget(m_filterEdit);
    addWidget(m_treeWidget);
    addWidget(m_textBrowser);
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

    m_mouseTimer.setInterval(50);
    connect(&m_mouseTimer, &QTimer::timeout, this, &PropertyTreeViewerEx::processMouseMove);
    connect(this, &PropertyTreeViewerEx::nodeValueUpdated, this, &PropertyTreeViewerEx::updateNodeSlot,
            Qt::QueuedConnection);
}

PropertyTreeViewerEx::~PropertyTreeViewerEx()
{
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
    const bool firstLoad = !m_loaded;

    if (firstLoad)
        loadFavorites(path);
    bool parsed = false;
    bool built = false;
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        parsed = m_pFeature && m_pFeature->initNodeMap(QFile::encodeName(path).toStdString()) == ZV_OK;
        if (parsed && firstLoad) {
            m_nodeTree = {};
            built = m_pFeature->getNodeTree(&m_nodeTree) == ZV_OK; // no "Root": nothing to show, no warning
            m_readQueue.clear();
        } else {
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
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(node)));
            info = new StuNodeInfo;
            info->pItem = item;
            if (!node->bIsCategory)
                info->pValue = allocUninitiatedValue(node->enInterfaceType);
            m_nodeInfoMap[node] = info;
        } else {
            auto it = m_nodeInfoMap.find(node);
            if (it == m_nodeInfoMap.end())
                continue;
            info = it->second;
        }
        QTreeWidgetItem* item = info->pItem;
        setItemHidden(item, node);
        if (!node->bIsCategory) {
            if (firstLoad) {
                m_readQueue.push_back(node);
                item->setText(1, kReading);
            }
            if (!item->isHidden())
                allHidden = false;
        } else {
            auto* category = reinterpret_cast<ZV_XML_CATEGORY_NODE*>(node);
            if (!updateNodeTreeItem(item, category->pChildren, category->nChildNum, firstLoad)) {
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
    if (it != m_nodeInfoMap.end() && it->second->nAccessMode != AM_Undefined)
        return it->second->nAccessMode;
    return node->enAccessMode;
}

void PropertyTreeViewerEx::setItemHidden(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node)
{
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
    return m_nodeInfoMap.count(node) ? node : nullptr;
}

QTreeWidgetItem* PropertyTreeViewerEx::findItem(const QString& name)
{
    for (const auto& [node, info] : m_nodeInfoMap)
        if (utf8(node->pName) == name)
            return info->pItem;
    return nullptr;
}

QWidget* PropertyTreeViewerEx::editorOf(const QString& name)
{
    QTreeWidgetItem* item = findItem(name);
    return item ? m_treeWidget->itemWidget(item, 1) : nullptr;
}

bool PropertyTreeViewerEx::readQueueDrained()
{
    std::lock_guard<std::timed_mutex> lock(m_readMutex);
    return m_readQueue.empty();
}

// ---------------------------------------------------------------------------------------------------------------
// Reading thread

void PropertyTreeViewerEx::readNodeValueLoop()
{
    m_updateConsumed = true;
    while (m_readSemaphore.try_acquire()) {
    }
    m_readSemaphore.release();

    while (!m_stopRead) {
        std::unique_lock<std::timed_mutex> lock(m_readMutex);
        bool waitForWork = m_readQueue.empty();
        int handled = 0;
        if (!waitForWork) {
            for (ZV_XML_NODE_BASE* node : m_readQueue) {
                if (handled >= 10)
                    break;
                auto found = m_nodeInfoMap.find(node);
                if (found == m_nodeInfoMap.end() || found->second->bDone)
                    continue;
                StuNodeInfo* info = found->second;
                ++handled;
                // A node that keeps failing is given up after a few passes instead of being retried forever.
                auto failed = [info] {
                    if (++info->nFailures >= kMaxReadAttempts) {
                        info->bDone = true;
                        info->bFailed = true;
                        info->bChanged = true;
                    }
                };
                bool changed = false;
                _ZV_XML_ACCESS_MODE_ mode = AM_Undefined;
                if (m_pFeature->getNodeAccessMode(node->pName, &mode) != ZV_OK) {
                    qDebug().noquote() << "read " + utf8(node->pName) + " accessMode failed";
                    failed();
                } else {
                    if (mode != info->nAccessMode || info->bForceRead) {
                        info->nAccessMode = mode;
                        changed = true;
                    }
                    if ((mode == AM_RO || mode == AM_RW) && !readNodeValue(node, info, info->bForceRead, changed)) {
                        qDebug().noquote() << "read " + utf8(node->pDisplayName) + " failed";
                        failed();
                    } else {
                        info->bDone = true;
                        info->bFailed = false;
                        info->nFailures = 0;
                        if (info->bForceRead) {
                            info->bForceRead = false;
                            changed = true;
                        }
                        info->bChanged = changed;
                    }
                }
                if (m_stopRead)
                    return;
            }
            // Only nodes that were read and wait to be shown: nothing to do until the window takes them.
            waitForWork = handled == 0;
        }
        if (waitForWork) {
            m_initialReading = false;
            lock.unlock();
            m_readSemaphore.acquire();
            while (m_readSemaphore.try_acquire()) {
            }
            continue;
        }
        lock.unlock();
        m_updateConsumed = false;
        emit nodeValueUpdated();
        std::unique_lock<std::mutex> consumed(m_consumedMutex);
        while (!m_updateConsumed && !m_stopRead)
            m_consumedCond.wait_for(consumed, std::chrono::milliseconds(6));
    }
}

bool PropertyTreeViewerEx::readNodeValue(ZV_XML_NODE_BASE* node, StuNodeInfo* info, bool force, bool& changed)
{
    const char* name = node->pName;
    switch (node->enInterfaceType) {
    case IFT_IInteger: {
        ZV_XML_INTVALUE v{};
        if (m_pFeature->getIntValue(name, &v) != ZV_OK)
            return false;
        auto* old = static_cast<ZV_XML_INTVALUE*>(info->pValue);
        if (force || v.nCurValue != old->nCurValue || v.nInc != old->nInc || v.nMax != old->nMax ||
            v.nMin != old->nMin) {
            *old = v;
            changed = true;
        }
        return true;
    }
    case IFT_IBoolean: {
        bool v = false;
        if (m_pFeature->getBoolValue(name, &v) != ZV_OK)
            return false;
        auto* old = static_cast<bool*>(info->pValue);
        if (force || v != *old) {
            *old = v;
            changed = true;
        }
        return true;
    }
    case IFT_IFloat: {
        ZV_XML_FLOATVALUE v{};
        if (m_pFeature->getFloatValue(name, &v) != ZV_OK)
            return false;
        auto* old = static_cast<ZV_XML_FLOATVALUE*>(info->pValue);
        if (force || v.fCurValue != old->fCurValue || v.fMax != old->fMax || v.fMin != old->fMin) {
            *old = v;
            changed = true;
        }
        return true;
    }
    case IFT_IString: {
        ZV_XML_STRINGVALUE v{};
        if (m_pFeature->getStringValue(name, &v) != ZV_OK)
            return false;
        auto* old = static_cast<ZV_XML_STRINGVALUE*>(info->pValue);
        if (force || strcmp(v.chCurValue, old->chCurValue) != 0) {
            *old = v;
            changed = true;
        }
        return true;
    }
    case IFT_IEnumeration: {
        auto* v = static_cast<ZV_XML_ENUMVALUE_STR*>(calloc(1, sizeof(ZV_XML_ENUMVALUE_STR)));
        const bool ok = m_pFeature->getEnumValueStr(name, v) == ZV_OK;
        if (ok) {
            memcpy(info->pValue, v, sizeof *v);
            changed = true;
        }
        free(v);
        return ok;
    }
    default:
        return true;
    }
}

void PropertyTreeViewerEx::queueRead(ZV_XML_NODE_BASE* node)
{
    if (!m_readFuture.valid() || m_stopRead)
        return;
    std::lock_guard<std::timed_mutex> lock(m_readMutex);
    if (std::find(m_readQueue.begin(), m_readQueue.end(), node) != m_readQueue.end())
        return;
    auto it = m_nodeInfoMap.find(node);
    if (it == m_nodeInfoMap.end())
        return;
    it->second->bDone = false;
    it->second->nFailures = 0;
    m_readQueue.push_back(node);
    m_readSemaphore.release();
}

void PropertyTreeViewerEx::stopReading()
{
    if (!m_readFuture.valid())
        return;
    m_stopRead = true;
    m_readSemaphore.release();
    {
        std::lock_guard<std::mutex> lock(m_consumedMutex);
    }
    m_consumedCond.notify_all();
    m_readFuture.wait();
    m_readFuture = {};
}

// ---------------------------------------------------------------------------------------------------------------
// Showing values

void PropertyTreeViewerEx::updateNodeSlot()
{
    if (!m_loaded)
        return;
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        m_editEnabled = false;
        std::deque<ZV_XML_NODE_BASE*> kept;
        for (ZV_XML_NODE_BASE* node : m_readQueue) {
            StuNodeInfo* info = m_nodeInfoMap.at(node);
            if (info->bChanged) {
                updateNodeValue(node, info);
                info->bChanged = false;
            } else if (!info->bDone) {
                kept.push_back(node);
            }
        }
        m_editEnabled = true;
        m_readQueue.swap(kept);
    }
    {
        std::lock_guard<std::mutex> lock(m_consumedMutex);
        m_updateConsumed = true;
    }
    m_consumedCond.notify_all();
}

void PropertyTreeViewerEx::removeEditor(QTreeWidgetItem* item)
{
    if (QWidget* editor = m_treeWidget->itemWidget(item, 1)) {
        m_widgetNodeMap.erase(editor);
        m_treeWidget->removeItemWidget(item, 1);
    }
}

QDoubleSpinBox* PropertyTreeViewerEx::makeSpinBox(QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setFocusPolicy(Qt::ClickFocus);
    box->installEventFilter(this);
    return box;
}

void PropertyTreeViewerEx::updateNodeValue(ZV_XML_NODE_BASE* node, StuNodeInfo* info)
{
    QTreeWidgetItem* item = info->pItem;
    if (info->bFailed) {
        removeEditor(item);
        item->setText(1, "读取失败");
        return;
    }
    switch (info->nAccessMode) {
    case AM_NI: {
        setItemHidden(item, node);
        if (QTreeWidgetItem* parent = item->parent()) {
            bool all = true;
            for (int i = 0; i < parent->childCount() && all; ++i)
                all = parent->child(i)->isHidden();
            if (all)
                parent->setHidden(true);
        }
        removeEditor(item);
        item->setText(1, "未实现");
        return;
    }
    case AM_NA:
        removeEditor(item);
        item->setText(1, "不可用");
        return;
    case AM_CycleDetect:
        removeEditor(item);
        item->setText(1, "内部用于 AccessMode 循环检测");
        return;
    case AM_WO:
    case AM_RO:
    case AM_RW:
        break;
    default:
        removeEditor(item);
        item->setText(1, "未定义");
        return;
    }

    setItemHidden(item, node);
    if (!item->isHidden() && m_keywords.isEmpty() && item->parent() && item->parent()->isHidden())
        item->parent()->setHidden(false);
    const bool enabled = info->nAccessMode == AM_WO || info->nAccessMode == AM_RW;
    QWidget* editor = m_treeWidget->itemWidget(item, 1);
    QWidget* created = nullptr;

    switch (node->enInterfaceType) {
    case IFT_IInteger:
        buildIntEditor(node, item, *static_cast<ZV_XML_INTVALUE*>(info->pValue), enabled);
        return;
    case IFT_IBoolean: {
        auto* box = qobject_cast<QCheckBox*>(editor);
        if (!box) {
            box = new QCheckBox();
            box->setFocusPolicy(Qt::ClickFocus);
            connect(box, &QCheckBox::clicked, this, &PropertyTreeViewerEx::boolvalueChanged);
            created = box;
        }
        item->setText(1, QString());
        box->setChecked(*static_cast<bool*>(info->pValue));
        box->setEnabled(enabled);
        break;
    }
    case IFT_IFloat: {
        auto* box = qobject_cast<QDoubleSpinBox*>(editor);
        const auto& v = *static_cast<ZV_XML_FLOATVALUE*>(info->pValue);
        if (!box) {
            box = makeSpinBox(nullptr);
            box->setDecimals(6);
            connect(box, &QDoubleSpinBox::editingFinished, this, [this, box] { floatvalueChanged(box, box->value()); });
            created = box;
        }
        item->setText(1, QString());
        box->setRange(v.fMin, v.fMax);
        if (!box->hasFocus())
            box->setValue(v.fCurValue);
        box->setEnabled(enabled);
        break;
    }
    case IFT_IString: {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit) {
            edit = new QLineEdit();
            edit->setFocusPolicy(Qt::ClickFocus);
            edit->setMaxLength(256);
            connect(edit, &QLineEdit::editingFinished, this, [this, edit] { stringvalueChanged(edit, edit->text()); });
            created = edit;
        }
        item->setText(1, QString());
        edit->setText(utf8(static_cast<ZV_XML_STRINGVALUE*>(info->pValue)->chCurValue));
        edit->setEnabled(enabled);
        break;
    }
    case IFT_IEnumeration: {
        auto* combo = qobject_cast<QComboBox*>(editor);
        if (!combo) {
            combo = new QComboBox();
            combo->setFocusPolicy(Qt::ClickFocus);
            combo->setView(new QListView(combo));
            combo->setStyleSheet(kComboRowStyle);
            combo->installEventFilter(this);
            connect(combo, &QComboBox::currentTextChanged, this, &PropertyTreeViewerEx::enumvalueChanged);
            created = combo;
        }
        item->setText(1, QString());
        const auto* v = static_cast<ZV_XML_ENUMVALUE_STR*>(info->pValue);
        combo->clear();
        const uint32_t count = std::min<uint32_t>(v->nSupportedNum, ZV_XML_MAX_ENUM_ENTRIES);
        for (uint32_t i = 0; i < count; ++i)
            combo->addItem(utf8(v->chSupportValue[i]));
        combo->setCurrentText(utf8(v->chCurValue));
        combo->setEnabled(enabled);
        break;
    }
    case IFT_ICommand: {
        auto* button = qobject_cast<QPushButton*>(editor);
        if (!button) {
            button = new QPushButton("Execute");
            button->setFocusPolicy(Qt::ClickFocus);
            connect(button, &QPushButton::pressed, this, &PropertyTreeViewerEx::commandClicked);
            created = button;
        }
        item->setText(1, QString());
        button->setEnabled(enabled);
        break;
    }
    default:
        if (item->text(1) == kReading)
            item->setText(1, QString());
        return;
    }
    if (created) {
        removeEditor(item);
        m_treeWidget->setItemWidget(item, 1, created);
        m_widgetNodeMap[created] = node;
    }
}

void PropertyTreeViewerEx::buildIntEditor(ZV_XML_NODE_BASE* node, QTreeWidgetItem* item, const ZV_XML_INTVALUE& v,
                                          bool enabled)
{
    QWidget* editor = m_treeWidget->itemWidget(item, 1);
    QWidget* created = nullptr;
    auto setupBox = [&](QDoubleSpinBox* box) {
        box->setDecimals(0);
        box->setRange(static_cast<double>(v.nMin), static_cast<double>(v.nMax));
        box->setSingleStep(static_cast<double>(v.nInc));
        if (!box->hasFocus())
            box->setValue(static_cast<double>(v.nCurValue));
    };
    switch (v.enRepresentation) {
    case ZV_REPRESENTATION_HEX_NUMBER:
        removeEditor(item);
        item->setText(1, QString::number(static_cast<qulonglong>(v.nCurValue), 16).toUpper());
        return;
    case ZV_REPRESENTATION_MAC_ADDRESS:
        removeEditor(item);
        item->setText(1, macText(v.nCurValue));
        return;
    case ZV_REPRESENTATION_IPV4_ADDRESS: {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit) {
            edit = new QLineEdit();
            edit->setFocusPolicy(Qt::ClickFocus);
            edit->setInputMask("000.000.000.000");
            edit->setReadOnly(true);
            connect(edit, &QLineEdit::textChanged, this, &PropertyTreeViewerEx::ipaddressChanged);
            created = edit;
        }
        edit->setText(ipText(v.nCurValue));
        edit->setEnabled(enabled);
        break;
    }
    case ZV_REPRESENTATION_LINEAR: {
        auto* linear = qobject_cast<MyLinearWidget*>(editor);
        if (!linear) {
            linear = new MyLinearWidget();
            QSlider* slider = linear->slider();
            QDoubleSpinBox* box = linear->spinBox();
            slider->setFocusPolicy(Qt::ClickFocus);
            slider->setTracking(false); // one write when the slider is let go, not one per pixel
            slider->installEventFilter(this);
            box->setFocusPolicy(Qt::ClickFocus);
            box->installEventFilter(this);
            connect(box, &QDoubleSpinBox::editingFinished, this, [this, slider, box] {
                {
                    QSignalBlocker block(slider);
                    slider->setValue(clampToInt(static_cast<int64_t>(box->value())));
                }
                intvalueChanged(box, box->value());
            });
            connect(slider, &QSlider::valueChanged, this, [this, box](int value) {
                if (!m_editEnabled)
                    return;
                {
                    QSignalBlocker block(box);
                    box->setValue(value);
                }
                intvalueChanged(box, value);
            });
            created = linear;
        }
        QSlider* slider = linear->slider();
        {
            QSignalBlocker block(slider);
            slider->setRange(clampToInt(v.nMin), clampToInt(v.nMax));
            slider->setSingleStep(clampToInt(v.nInc));
            if (!linear->spinBox()->hasFocus())
                slider->setValue(clampToInt(v.nCurValue));
        }
        setupBox(linear->spinBox());
        linear->setEnabled(enabled);
        break;
    }
    default: {
        auto* box = qobject_cast<QDoubleSpinBox*>(editor);
        if (!box) {
            box = makeSpinBox(nullptr);
            connect(box, &QDoubleSpinBox::editingFinished, this, [this, box] { intvalueChanged(box, box->value()); });
            created = box;
        }
        setupBox(box);
        box->setEnabled(enabled);
        break;
    }
    }
    item->setText(1, QString());
    if (created) {
        removeEditor(item);
        m_treeWidget->setItemWidget(item, 1, created);
        m_widgetNodeMap[created] = node;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Editing

bool PropertyTreeViewerEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_treeWidget->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            m_lastPressPos = static_cast<QMouseEvent*>(event)->pos();
        return false;
    }
    auto* box = qobject_cast<QAbstractSpinBox*>(watched);
    const bool valueWidget = box || qobject_cast<QComboBox*>(watched) || qobject_cast<QSlider*>(watched);
    if (!valueWidget)
        return QSplitter::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        // The wheel never changes a value; it still scrolls the tree.
        QCoreApplication::sendEvent(m_treeWidget->viewport(), event);
        return true;
    case QEvent::MouseButtonRelease:
        if (box)
            QTimer::singleShot(1, box, [box] { emit box->editingFinished(); });
        return false;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (box && (key == Qt::Key_Up || key == Qt::Key_Down))
            QTimer::singleShot(1, box, [box] { emit box->editingFinished(); });
        return false;
    }
    case QEvent::FocusOut: {
        // Leaving an editor does not commit it.
        auto* widget = static_cast<QWidget*>(watched);
        widget->blockSignals(true);
        QTimer::singleShot(100, widget, [widget] { widget->blockSignals(false); });
        return false;
    }
    default:
        return false;
    }
}

ZV_XML_NODE_BASE* PropertyTreeViewerEx::nodeOfWidget(QObject* widget)
{
    for (QObject* o = widget; o; o = o->parent()) {
        auto* w = qobject_cast<QWidget*>(o);
        auto it = m_widgetNodeMap.find(w);
        if (it != m_widgetNodeMap.end())
            return it->second;
    }
    return nullptr;
}

void PropertyTreeViewerEx::substituteCapture(ZV_XML_NODE_BASE* node, const uint8_t bytes[4], double value)
{
    if (!m_pAction)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pAction->mtx);
        m_pAction->data.assign(bytes, bytes + 4);
        m_pAction->bRead = false;
        m_pAction->addr = 0;
        m_pAction->strKey = node->pName;
        m_pAction->strValue = QString::asprintf("%f", value).toStdString();
        m_pAction->bUpdated = true;
    }
    QTimer::singleShot(10, this, [this] { emit setPropSgl(); });
}

void PropertyTreeViewerEx::intvalueChanged(QDoubleSpinBox* box, double value)
{
    ZV_XML_NODE_BASE* node = nodeOfWidget(box);
    if (!node || !m_editEnabled)
        return;
    const auto step = static_cast<int64_t>(box->singleStep());
    const auto integer = static_cast<int64_t>(value);
    if (step > 0 && value != static_cast<double>(step * (integer / step))) {
        showRunningTipSlot(
            QString("[ERROR] 设置值 %1 无效，不是步进值 %2 的倍数").arg(shortest(value)).arg(step));
    } else {
        uint32_t ret;
        {
            std::lock_guard<std::timed_mutex> lock(m_readMutex);
            ret = m_pFeature->setIntValue(node->pName, integer);
        }
        if (ret == ZV_OK)
            return;
        showRunningTipSlot(QString("ZV_XML_SetIntValue(%1) failed, err: 0x%2").arg(shortest(value), hexStatus(ret)));
    }
    ZV_XML_INTVALUE current{};
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        if (m_pFeature->getIntValue(node->pName, &current) != ZV_OK)
            return;
    }
    if (current.nReserved[0] == XmlViewerFeature::kUnreadableLimits) {
        const int64_t low = static_cast<int32_t>(integer);
        uint8_t bytes[4];
        memcpy(bytes, &low, 4);
        substituteCapture(node, bytes, value);
        return;
    }
    QSignalBlocker block(box);
    box->setValue(static_cast<double>(current.nCurValue));
    if (auto* linear = qobject_cast<MyLinearWidget*>(box->parentWidget())) {
        QSignalBlocker blockSlider(linear->slider());
        linear->slider()->setValue(clampToInt(current.nCurValue));
    }
}

void PropertyTreeViewerEx::floatvalueChanged(QWidget* widget, double value)
{
    ZV_XML_NODE_BASE* node = nodeOfWidget(widget);
    if (!node || !m_editEnabled)
        return;
    uint32_t ret;
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        ret = m_pFeature->setFloatValue(node->pName, static_cast<float>(value));
    }
    if (ret == ZV_OK)
        return;
    showRunningTipSlot(QString("ZV_XML_SetFloatValue(%1) failed, err: 0x%2").arg(shortest(value), hexStatus(ret)));
    ZV_XML_FLOATVALUE current{};
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        if (m_pFeature->getFloatValue(node->pName, &current) != ZV_OK)
            return;
    }
    if (current.nReserved[0] == XmlViewerFeature::kUnreadableLimits) {
        const float f = static_cast<float>(value);
        uint8_t bytes[4];
        memcpy(bytes, &f, 4);
        substituteCapture(node, bytes, value);
        return;
    }
    if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) {
        QSignalBlocker block(box);
        box->setValue(current.fCurValue);
    }
}

void PropertyTreeViewerEx::boolvalueChanged(bool checked)
{
    auto* box = qobject_cast<QCheckBox*>(sender());
    ZV_XML_NODE_BASE* node = nodeOfWidget(box);
    if (!node || !m_editEnabled)
        return;
    std::unique_lock<std::timed_mutex> lock(m_readMutex);
    const uint32_t ret = m_pFeature->setBoolValue(node->pName, checked);
    if (ret == ZV_OK)
        return;
    qDebug().noquote() << QString("ZV_XML_SetBoolValue failed, err: 0x%1").arg(hexStatus(ret));
    bool current = false;
    if (m_pFeature->getBoolValue(node->pName, &current) != ZV_OK)
        current = !checked;
    lock.unlock();
    QSignalBlocker block(box);
    box->setChecked(current);
}

void PropertyTreeViewerEx::stringvalueChanged(QWidget* widget, QString text)
{
    ZV_XML_NODE_BASE* node = nodeOfWidget(widget);
    if (!node || !m_editEnabled)
        return;
    std::unique_lock<std::timed_mutex> lock(m_readMutex);
    const uint32_t ret = m_pFeature->setStringValue(node->pName, text.toUtf8().constData());
    if (ret == ZV_OK)
        return;
    ZV_XML_STRINGVALUE current{};
    const bool reread = m_pFeature->getStringValue(node->pName, &current) == ZV_OK;
    lock.unlock();
    showRunningTipSlot(QString("ZV_XML_SetStringValue(%1) failed, err: 0x%2").arg(text, hexStatus(ret)));
    if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && reread) {
        QSignalBlocker block(edit);
        edit->setText(utf8(current.chCurValue));
    }
}

void PropertyTreeViewerEx::enumvalueChanged(QString text)
{
    auto* combo = qobject_cast<QComboBox*>(sender());
    ZV_XML_NODE_BASE* node = nodeOfWidget(combo);
    if (!node || !m_editEnabled)
        return;
    std::unique_lock<std::timed_mutex> lock(m_readMutex);
    const uint32_t ret = m_pFeature->setEnumValueStr(node->pName, text.toUtf8().constData());
    if (ret == ZV_OK)
        return;
    auto* current = static_cast<ZV_XML_ENUMVALUE_STR*>(calloc(1, sizeof(ZV_XML_ENUMVALUE_STR)));
    const bool reread = m_pFeature->getEnumValueStr(node->pName, current) == ZV_OK;
    lock.unlock();
    showRunningTipSlot(QString("ZV_XML_SetEnumValueStr(%1) failed, err: 0x%2").arg(text, hexStatus(ret)));
    if (reread) {
        QSignalBlocker block(combo);
        combo->setCurrentText(utf8(current->chCurValue));
    }
    free(current);
}

void PropertyTreeViewerEx::commandClicked()
{
    ZV_XML_NODE_BASE* node = nodeOfWidget(qobject_cast<QWidget*>(sender()));
    if (!node || !m_editEnabled)
        return;
    uint32_t ret;
    {
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        ret = m_pFeature->executeCommand(node->pName);
    }
    if (ret != ZV_OK)
        qDebug().noquote() << QString("ZV_XML_ExecuteCommand failed, err: 0x%1").arg(hexStatus(ret));
}

void PropertyTreeViewerEx::ipaddressChanged(QString) {}

void PropertyTreeViewerEx::updatePollingState() {}

void PropertyTreeViewerEx::showRunningTipSlot(QString text)
{
    m_textBrowser->append(QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss]") + text + "\n");
    m_textBrowser->verticalScrollBar()->setValue(m_textBrowser->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------------------------------------------------------
// Clicks, filter, levels, favourites

void PropertyTreeViewerEx::on_treeWidget_itemClicked(QTreeWidgetItem* item, int)
{
    ZV_XML_NODE_BASE* node = findNode(item);
    if (!node)
        return;
    const char* name = node->pName;
    QString text;
    text += "[DisplayName] " + utf8(node->pDisplayName) + "\n";
    text += "[KeyName] " + utf8(name) + "\n";
    text += QString("[IntfaceType] ") + interfaceTypeText(node->enInterfaceType) + "\n";
    {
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
    const QRect star(rect.left(), rect.top(), rect.height(), rect.height());
    if (star.contains(m_lastPressPos)) {
        if (node->bIsCategory)
            setGroupFavoriteStatus(item, node);
        else
            setItemFavoriteStatus(item, node);
        updateFavoriteBtnText();
    }
    m_lastPressPos = QPoint(-1, -1);

    if (!node->bIsCategory)
        queueRead(node);
}

void PropertyTreeViewerEx::splitKeywords()
{
    m_keywords = m_filterEdit->text().split(',', Qt::SkipEmptyParts);
}

void PropertyTreeViewerEx::filterTextChanged(const QString& text)
{
    if (!m_loaded)
        return;
    const QStringList keywords = text.split(',', Qt::SkipEmptyParts);
    if (keywords == m_keywords)
        return;
    m_keywords = keywords;
    update(m_pOwner, m_xmlPath);
}

void PropertyTreeViewerEx::visibilityChanged(int index)
{
    m_visibilityLevel = index == 0 ? 0 : index == 1 ? 1 : 2;
    splitKeywords();
    if (m_loaded)
        update(m_pOwner, m_xmlPath);
}

void PropertyTreeViewerEx::favoriteBtnClicked()
{
    if (!m_loaded)
        return;
    if (!m_favoritesOnly && m_favorites.empty()) {
        QMessageBox::information(this, "警告", "尚未收藏任何属性，\n点击属性左边五角星可收藏。");
        return;
    }
    m_favoriteBtn->setStyleSheet(m_favoritesOnly ? "" : "color:#ffaa00;");
    m_filterEdit->setEnabled(m_favoritesOnly);
    m_favoritesOnly = !m_favoritesOnly;
    updateFavoriteBtnText();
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
    m_favoriteBtn->setMaximumWidth(m_favoriteBtn->fontMetrics().horizontalAdvance(text) + 18);
}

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
    auto* category = reinterpret_cast<ZV_XML_CATEGORY_NODE*>(node);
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
    const QPoint pos = m_treeWidget->viewport()->mapFromGlobal(QCursor::pos());
    QTreeWidgetItem* item = m_treeWidget->itemAt(pos);
    if (item != m_hoveredItem)
        itemEntered(item, 0);
}

void PropertyTreeViewerEx::itemEntered(QTreeWidgetItem* item, int)
{
    if (ZV_XML_NODE_BASE* previous = findNode(m_hoveredItem); previous && !m_favorites.count(utf8(previous->pName)))
        m_hoveredItem->setIcon(0, m_plainIcon);
    if (ZV_XML_NODE_BASE* node = findNode(item))
        item->setIcon(0, m_favorites.count(utf8(node->pName)) ? m_favoriteIcon : m_hoverIcon);
    m_hoveredItem = item;
}

void PropertyTreeViewerEx::loadFavorites(const QString& path)
{
    if (!m_pFavoriteSettings)
        m_pFavoriteSettings = new QSettings("FavoriteProperty.ini", QSettings::IniFormat);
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
    m_pFavoriteSettings->remove("");
    for (const QString& name : m_favorites)
        m_pFavoriteSettings->setValue(name, 1);
    m_pFavoriteSettings->endGroup();
    m_pFavoriteSettings->sync();
}

// ---------------------------------------------------------------------------------------------------------------
// Clearing

void PropertyTreeViewerEx::clear()
{
    m_mouseTimer.stop();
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
    saveFavorites();
    m_favorites.clear();
    m_favoriteGroup.clear();
}
