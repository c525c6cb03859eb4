// The property tree's editors: a widget per value kind, filled from the read values, and the edits they send.
#include "PropertyTreeViewerEx.h"
#include "PropertyTreeSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Feature/XmlViewerFeature.h"
#include "MyLinearWidget.h"

using namespace PropertyTreeSupport;

// ---------------------------------------------------------------------------------------------------------------
// Showing values

void PropertyTreeViewerEx::updateNodeSlot()
{
    // Nothing is refreshed before a tree is loaded.
    if (!m_loaded)
        return;
    {
        // m_readMutex is the same lock the edit handlers hold around every node-map call, so the
        // queue is walked while no read or write is in flight.
        std::lock_guard<std::timed_mutex> lock(m_readMutex);
        // Refreshing an editor can emit its value signals: a combo box's clear and repopulate
        // changes its current text. While m_editEnabled is false each handler returns before
        // writing, so a refresh never echoes back as a write.
        m_editEnabled = false;
        std::deque<ZV_XML_NODE_BASE*> kept;
        // A node leaves the queue once its changed value has been shown. A node with no new value
        // stays until its read is done, and a done, unchanged node is dropped. at() requires every
        // queued node to have an info entry.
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
        // swap replaces the queue with the kept nodes in their original order.
        m_readQueue.swap(kept);
    }
    {
        // The flag is set under m_consumedMutex before notify_all, so a thread waiting on
        // m_consumedCond for it cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_consumedMutex);
        m_updateConsumed = true;
    }
    m_consumedCond.notify_all();
}

// Drops the widget in column 1 and its map entry. The entry is erased first because
// removeItemWidget deletes the widget, after which the map would hold a dangling key.
void PropertyTreeViewerEx::removeEditor(QTreeWidgetItem* item)
{
    if (QWidget* editor = m_treeWidget->itemWidget(item, 1)) {
        m_widgetNodeMap.erase(editor);
        m_treeWidget->removeItemWidget(item, 1);
    }
}

// Click-only focus keeps tabbing from focusing the box. The event filter gives it the wheel, arrow
// and focus-out rules of eventFilter.
QDoubleSpinBox* PropertyTreeViewerEx::makeSpinBox(QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setFocusPolicy(Qt::ClickFocus);
    box->installEventFilter(this);
    return box;
}

// Shows one node's last read value in column 1. Failed reads and unusable access modes get text
// alone. Otherwise the node gets an editor: kept and refreshed when the existing widget is already
// of the right type, or created to replace whatever was there.
void PropertyTreeViewerEx::updateNodeValue(ZV_XML_NODE_BASE* node, StuNodeInfo* info)
{
    QTreeWidgetItem* item = info->pItem;
    // A failed read wins over the access mode, and the old editor goes so a stale value is not
    // left on screen.
    if (info->bFailed) {
        removeEditor(item);
        item->setText(1, "读取失败");
        return;
    }
    switch (info->nAccessMode) {
    // An unimplemented node is hidden by setItemHidden's rules, and its parent is hidden too once
    // every child is hidden. For example, a parent whose three children are all hidden disappears,
    // while one visible child keeps it shown.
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

    // Only read-only, write-only and read-write nodes reach here. A hidden parent is shown again
    // when this item is visible, but only when no keyword filter is set.
    setItemHidden(item, node);
    if (!item->isHidden() && m_keywords.isEmpty() && item->parent() && item->parent()->isHidden())
        item->parent()->setHidden(false);
    // Read-only nodes still get an editor, disabled, so the value is visible but cannot be
    // changed.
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
            // clicked fires only for user clicks, not for the setChecked below.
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
            // Created without a parent; setItemWidget below reparents it into the tree.
            box = makeSpinBox(nullptr);
            box->setDecimals(6);
            connect(box, &QDoubleSpinBox::editingFinished, this, [this, box] { floatvalueChanged(box, box->value()); });
            created = box;
        }
        item->setText(1, QString());
        // The range is set before the value so the value is not clamped to the previous limits. A
        // focused box keeps what the user is typing.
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
        // The entries are rebuilt on every refresh. clear and setCurrentText emit
        // currentTextChanged, which enumvalueChanged ignores while m_editEnabled is false.
        combo->clear();
        // At most ZV_XML_MAX_ENUM_ENTRIES entries are read, whatever nSupportedNum says.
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
            // pressed runs the command on the mouse press, not on release.
            connect(button, &QPushButton::pressed, this, &PropertyTreeViewerEx::commandClicked);
            created = button;
        }
        item->setText(1, QString());
        button->setEnabled(enabled);
        break;
    }
    default:
        // Other interface types get no editor; only the reading placeholder is cleared, and any
        // other text stays.
        if (item->text(1) == kReading)
            item->setText(1, QString());
        return;
    }
    // A new editor replaces the old widget, which removeEditor deletes. It is then registered so
    // nodeOfWidget can map its signals back to this node.
    if (created) {
        removeEditor(item);
        m_treeWidget->setItemWidget(item, 1, created);
        m_widgetNodeMap[created] = node;
    }
}

// Integer counterpart of updateNodeValue's editor choice, picked by the value's representation. It
// clears the column 1 text and registers a new editor the same way.
void PropertyTreeViewerEx::buildIntEditor(ZV_XML_NODE_BASE* node, QTreeWidgetItem* item, const ZV_XML_INTVALUE& v,
                                          bool enabled)
{
    QWidget* editor = m_treeWidget->itemWidget(item, 1);
    QWidget* created = nullptr;
    // Shared by the plain and linear editors: zero decimals, the node's limits and increment, and
    // the current value unless the box has focus.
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
        // Hex shows as uppercase text with no prefix and no editor, e.g. 255 becomes FF.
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
            // The address is shown, not edited; the mask lays out four dotted groups of up to
            // three digits.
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
            // A typed value first moves the slider with its signals blocked, so the slider's
            // handler does not send a second write. The value is then written once.
            connect(box, &QDoubleSpinBox::editingFinished, this, [this, slider, box] {
                {
                    QSignalBlocker block(slider);
                    slider->setValue(clampToInt(static_cast<int64_t>(box->value())));
                }
                intvalueChanged(box, box->value());
            });
            // With tracking off this fires when the slider is released or stepped. The box follows
            // silently and the value is written.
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
            // clampToInt fits the 64-bit limits into the slider's int range. The slider is blocked
            // so a refresh never triggers its write.
            slider->setRange(clampToInt(v.nMin), clampToInt(v.nMax));
            slider->setSingleStep(clampToInt(v.nInc));
            // The slider holds still while its spin box has focus, matching the box's own rule in
            // setupBox.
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
    // Text is cleared only for the editors; hex and MAC returned early with their text.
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
    // Viewport presses are only recorded, for the star hit test in on_treeWidget_itemClicked; the
    // event still reaches the tree.
    if (watched == m_treeWidget->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            m_lastPressPos = static_cast<QMouseEvent*>(event)->pos();
        return false;
    }
    // Spin boxes, combo boxes and sliders get the rules below; other objects go to the base
    // filter.
    auto* box = qobject_cast<QAbstractSpinBox*>(watched);
    const bool valueWidget = box || qobject_cast<QComboBox*>(watched) || qobject_cast<QSlider*>(watched);
    if (!valueWidget)
        return QSplitter::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        // The wheel never changes a value; it still scrolls the tree.
        QCoreApplication::sendEvent(m_treeWidget->viewport(), event);
        // Returning true keeps the value widget from seeing the wheel.
        return true;
    case QEvent::MouseButtonRelease:
        // A click on a spin box arrow changes the value without finishing editing, so a deferred
        // editingFinished commits it after the click is handled. The box is the timer's context,
        // so the call is dropped if the box is gone.
        if (box)
            QTimer::singleShot(1, box, [box] { emit box->editingFinished(); });
        return false;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Up and down keys step the value, so they commit the same deferred way.
        if (box && (key == Qt::Key_Up || key == Qt::Key_Down))
            QTimer::singleShot(1, box, [box] { emit box->editingFinished(); });
        return false;
    }
    case QEvent::FocusOut: {
        // Leaving an editor does not commit it.
        auto* widget = static_cast<QWidget*>(watched);
        // Signals stay blocked for 100 ms. This swallows the editingFinished a spin box emits as
        // focus leaves, and any signal a combo box or slider sends in that window.
        widget->blockSignals(true);
        QTimer::singleShot(100, widget, [widget] { widget->blockSignals(false); });
        return false;
    }
    default:
        return false;
    }
}

// Walks up the parent chain to the first widget registered in m_widgetNodeMap. The spin box or
// slider inside a MyLinearWidget therefore resolves to the MyLinearWidget's node. Returns null
// when none is registered.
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

// Hands a refused write to PropertyAction: the four bytes, marked as a write with address 0 so the
// address learned for the node's name is used, and the value as text (5 becomes "5.000000").
// setPropSgl is emitted 10 ms later, after the lock is released.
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

// Writes an integer edit, checking the step first. A value refused by the step or by the node map
// is then re-read. Limits marked unreadable pass the value to substituteCapture; otherwise the
// editor is put back to the device value.
void PropertyTreeViewerEx::intvalueChanged(QDoubleSpinBox* box, double value)
{
    ZV_XML_NODE_BASE* node = nodeOfWidget(box);
    if (!node || !m_editEnabled)
        return;
    // The value must be a whole multiple of the increment counted from zero. With step 4, 12
    // passes, while 10 gives 4 * (10 / 4) = 8 and is refused. A step below 1 skips the check.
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
        // Success returns at once, since the editor already shows the written value.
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
    // kUnreadableLimits in nReserved[0] marks a node whose write cannot go through the node map.
    // The value is cut to 32 bits and the first four bytes of that number are passed on.
    if (current.nReserved[0] == XmlViewerFeature::kUnreadableLimits) {
        const int64_t low = static_cast<int32_t>(integer);
        uint8_t bytes[4];
        memcpy(bytes, &low, 4);
        substituteCapture(node, bytes, value);
        return;
    }
    // The box and, for a linear editor, its slider are reset with signals blocked, so the restore
    // is not written back.
    QSignalBlocker block(box);
    box->setValue(static_cast<double>(current.nCurValue));
    if (auto* linear = qobject_cast<MyLinearWidget*>(box->parentWidget())) {
        QSignalBlocker blockSlider(linear->slider());
        linear->slider()->setValue(clampToInt(current.nCurValue));
    }
}

// Same flow as intvalueChanged without a step check; the value is narrowed to float for both the
// write and the captured bytes.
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
    // Only a spin box is reset; other widgets keep the refused value.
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
    // The lock covers both the write and the re-read, and is released before the check box is
    // touched.
    std::unique_lock<std::timed_mutex> lock(m_readMutex);
    const uint32_t ret = m_pFeature->setBoolValue(node->pName, checked);
    if (ret == ZV_OK)
        return;
    qDebug().noquote() << QString("ZV_XML_SetBoolValue failed, err: 0x%1").arg(hexStatus(ret));
    bool current = false;
    // If the re-read also fails, the box goes back to its state before the click.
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
    // The re-read runs under the same lock. The line edit is reset only if the re-read succeeded;
    // otherwise it keeps the refused text.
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
    // A zero-filled heap copy holds the re-read and is freed at the end.
    auto* current = static_cast<ZV_XML_ENUMVALUE_STR*>(calloc(1, sizeof(ZV_XML_ENUMVALUE_STR)));
    const bool reread = m_pFeature->getEnumValueStr(node->pName, current) == ZV_OK;
    lock.unlock();
    showRunningTipSlot(QString("ZV_XML_SetEnumValueStr(%1) failed, err: 0x%2").arg(text, hexStatus(ret)));
    if (reread) {
        QSignalBlocker block(combo);
        // Blocking stops setCurrentText from re-entering this handler.
        combo->setCurrentText(utf8(current->chCurValue));
    }
    free(current);
}

void PropertyTreeViewerEx::commandClicked()
{
    // The button resolves to its node through m_widgetNodeMap; a failure is only logged to debug
    // output.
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

// Appends a timestamped line to the log and scrolls to the bottom so the latest message is in
// view.
void PropertyTreeViewerEx::showRunningTipSlot(QString text)
{
    m_textBrowser->append(QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss]") + text + "\n");
    m_textBrowser->verticalScrollBar()->setValue(m_textBrowser->verticalScrollBar()->maximum());
}
