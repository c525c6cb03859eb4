/*
 * Shows a camera description with no camera attached and turns the register accesses it causes
 * into command rows. The feature layer's read and write callbacks land in Read and Write, which
 * may run on the viewer's reading thread. Right after a load, reads only fill the key-to-address
 * map. Later accesses fill the shared PropertyAction under its mutex, set bUpdated and queue
 * appendRow on the GUI thread. appendRow builds the packet, adds a table row and copies the hex to
 * the clipboard; a one-shot timer later removes the highlight. Every load goes through
 * on_btnRefresh_clicked.
 */
#include "MainWindow.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSplitter>
#include <QUrl>

#include <chrono>

#include "CommandPacket.h"
#include "Feature/XmlViewerFeature.h"
#include "MainWindowUi.h"

namespace {

// Appended to the clipboard label and stripped again by recoverColor, so both places must use this
// same text.
constexpr const char* kCopied = "（已复制）";
constexpr const char* kHighlight = "background-color: yellow; padding-left:3px;padding-right:3px;";
constexpr const char* kChooseXml = "请选择相机属性配置 XML 文件";

// Uses the steady clock so that a change of wall-clock time cannot move a load stamp into or out
// of the learning window.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Two upper-case hex digits per byte, separated by spaces; for example, bytes 0x52 and 0x0a give
// "52 0A".
QString hexText(const std::vector<uint8_t>& bytes)
{
    QStringList parts;
    for (uint8_t b : bytes)
        parts << QString("%1").arg(b, 2, 16, QChar('0')).toUpper();
    return parts.join(' ');
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);

    // Takes the command panel out of its layout and puts it in a splitter beside the tree, which
    // gets twice the stretch.
    ui->horizontalLayoutPropertyWidget->removeWidget(ui->widgetCommand);
    m_pSplitter = new QSplitter(Qt::Horizontal, ui->page1);
    m_pSplitter->addWidget(&m_viewer);
    m_pSplitter->addWidget(ui->widgetCommand);
    m_pSplitter->setStretchFactor(0, 2);
    m_pSplitter->setStretchFactor(1, 1);
    ui->horizontalLayoutPropertyWidget->insertWidget(0, m_pSplitter);

    // Holds only the last XML directory, under the key LastDir.
    m_pSettings = new QSettings("XmlViewerConfig.ini", QSettings::IniFormat);
    ui->stackedWidget->setCurrentIndex(0);
    setWindowTitle(windowTitle() + QString::asprintf("（Build on %s）", __DATE__));
    setAcceptDrops(true);
    ui->labelCopyright->setText("ZvCamSdk FeatureXmlViewer: browse a camera description without a camera and copy "
                                "the register commands of each edit." +
                                QString::asprintf("\n\nZvCamSdk Version: 0x%08x", ZV_GetSdkVersion()));
    ui->labelCopyright->setStyleSheet("color:lightGray");
    ui->labelCopyright->setWordWrap(true);

    // The feature must exist before setFeatureBase hands it to the viewer; its register callbacks
    // forward to Read and Write.
    m_pFeature = new XmlViewerFeature(
        [this](void* b, int64_t a, int64_t l, _ZV_PORT_DEVICE_TYPE_ t) { Read(b, a, l, t); },
        [this](const void* b, int64_t a, int64_t l, _ZV_PORT_DEVICE_TYPE_ t) { Write(b, a, l, t); });
    m_viewer.setFeatureBase(m_pFeature);
    m_viewer.setPropertyAction(&m_action);

    ui->tableWidget->setColumnCount(4);
    ui->tableWidget->setHorizontalHeaderLabels({"时间", "KEY", "VALUE", "CMD HEX"});
    // Single-shot, so each start(1000) restarts the delay and the highlight lasts one second after
    // the latest copy.
    m_colorTimer.setSingleShot(true);
    connect(&m_colorTimer, &QTimer::timeout, this, &MainWindow::recoverColor);
    // The viewer's signal also reaches appendRow, which adds nothing unless bUpdated is set.
    connect(&m_viewer, &PropertyTreeViewerEx::setPropSgl, this, &MainWindow::appendRow);
}

MainWindow::~MainWindow()
{
    // The reading thread uses the feature layer: it ends first.
    m_viewer.clear();
    delete m_pFeature;
    delete m_pSettings;
    delete ui;
}

bool MainWindow::inLearningWindow() const
{
    // The reads of the first read-out after a load only teach addresses, however long the read-out takes.
    return steadyMs() - m_loadStampMs.load() <= kLearningWindowMs || m_viewer.isInitialReading();
}

// Returns -1 for a key with no learned address. It takes the same mutex as PropertyAction because
// Read fills the map.
int64_t MainWindow::learnedAddress(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_action.mtx);
    auto it = m_keyAddressMap.find(key);
    return it == m_keyAddressMap.end() ? -1 : it->second;
}

void MainWindow::Read(void*, int64_t address, int64_t, _ZV_PORT_DEVICE_TYPE_)
{
    // Every name the feature layer is resolving at this moment; an empty key means the access
    // belongs to no feature and is not recorded.
    const std::string key = m_pFeature->getCurrentKey();
    if (inLearningWindow()) {
        if (!key.empty()) {
            std::lock_guard<std::mutex> lock(m_action.mtx);
            // A later read of the same key overwrites the earlier address, so the map keeps the
            // last address seen per key.
            m_keyAddressMap[key] = address;
        }
        return;
    }
    if (key.empty())
        return;
    std::lock_guard<std::mutex> lock(m_action.mtx);
    // Repeated reads of one key while the last action was a read give a single row.
    if (m_action.strKey == key && m_action.bRead)
        return;
    m_action.bRead = true;
    m_action.addr = address;
    // Empty data is what makes packetCmd build a read packet.
    m_action.data.clear();
    m_action.strKey = key;
    m_action.bUpdated = true;
    QMetaObject::invokeMethod(this, &MainWindow::appendRow, Qt::QueuedConnection);
}

void MainWindow::Write(const void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_)
{
    std::lock_guard<std::mutex> lock(m_action.mtx);
    const std::string key = m_pFeature->getCurrentKey();
    const std::string value = m_pFeature->getCurrentValue();
    // A write that repeats the last write's key and value is dropped, so re-applying an unchanged
    // value adds no row.
    if (key == m_action.strKey && !m_action.bRead && value == m_action.strValue)
        return;
    m_action.bRead = false;
    m_action.addr = address;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // A negative length is clamped to zero, which leaves the data empty.
    m_action.data.assign(bytes, bytes + (length > 0 ? length : 0));
    m_action.strKey = key;
    m_action.strValue = value;
    m_action.bUpdated = true;
    QMetaObject::invokeMethod(this, &MainWindow::appendRow, Qt::QueuedConnection);
}

void MainWindow::appendRow()
{
    QString failedKey;
    {
        std::lock_guard<std::mutex> lock(m_action.mtx);
        if (!m_action.bUpdated)
            return;
        QTableWidget* table = ui->tableWidget;
        table->setColumnCount(4);
        const int row = table->rowCount();
        table->setRowCount(row + 1);
        // Every cell gets an item first, so the item(row, c) calls below are never null.
        for (int c = 0; c < 4; ++c)
            table->setItem(row, c, new QTableWidgetItem(" "));
        table->item(row, 1)->setText(QString::fromStdString(m_action.strKey));
        table->item(row, 0)->setText(QTime::currentTime().toString("hh:mm:ss"));
        table->item(row, 2)->setText("(读)");
        if (!m_action.bRead)
            table->item(row, 2)->setText(QString::fromStdString(m_action.strValue));
        int64_t addr = m_action.addr;
        // Example: an access reported at address 0 for a key learned at 0x1234 is packed with
        // 0x1234.
        if (addr == 0)
            addr = m_keyAddressMap[m_action.strKey]; // an unknown name is entered with 0
        std::vector<uint8_t> packet;
        // Fails only for a write of fewer than four bytes; the key is kept so the warning can be
        // shown after the lock is released.
        if (packetCmd(addr, m_action.data, packet)) {
            const QString text = hexText(packet);
            table->item(row, 3)->setText(text);
            QGuiApplication::clipboard()->setText(text);
            ui->labelClipboardContent->setText(text + kCopied);
        } else {
            failedKey = QString::fromStdString(m_action.strKey);
        }
        // The fourth column stretches to the table's edge, so only the first three are fitted to
        // their text.
        for (int c = 0; c < 3; ++c)
            table->resizeColumnToContents(c);
        table->repaint();
        table->scrollToBottom();
        ui->labelClipboardContent->setStyleSheet(kHighlight);
        m_colorTimer.start(1000);
        table->selectRow(row);
        // Cleared here so that a later signal with no new access adds no duplicate row.
        m_action.bUpdated = false;
    }
    // Outside the lock: the box runs an event loop while the reading thread may capture reads.
    if (!failedKey.isNull())
        QMessageBox::warning(this, "警告", QString("转换命令 %1 异常！").arg(failedKey));
}

void MainWindow::copyToClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    ui->labelClipboardContent->setText(text + kCopied);
    ui->labelClipboardContent->setStyleSheet(kHighlight);
    m_colorTimer.start(1000);
}

void MainWindow::on_tableWidget_cellClicked(int row, int)
{
    QTableWidgetItem* item = ui->tableWidget->item(row, 3);
    // Any cell of a row copies that row's command column; a row without that item copies an empty
    // string.
    copyToClipboard(item ? item->text() : QString());
}

void MainWindow::recoverColor()
{
    // Removes only the copied marker, leaving the hex text on the label.
    ui->labelClipboardContent->setText(ui->labelClipboardContent->text().remove(kCopied));
    ui->labelClipboardContent->setStyleSheet("");
    ui->tableWidget->clearFocus();
}

// Drops the rows but keeps the four columns and their headers.
void MainWindow::on_btnClearTableWiget_clicked() { ui->tableWidget->setRowCount(0); }

void MainWindow::on_btnSelectXml_clicked()
{
    const QString lastDir = m_pSettings->value("LastDir", "").toString();
    const QString path = QFileDialog::getOpenFileName(this, kChooseXml, lastDir, "XML (*.xml)");
    if (path.isEmpty())
        return;
    ui->lineEdit->setText(path);
    on_btnRefresh_clicked();
    m_pSettings->setValue("LastDir", QFileInfo(path).absolutePath());
}

void MainWindow::on_btnRefresh_clicked()
{
    const QString path = ui->lineEdit->text();
    if (path.isEmpty()) {
        QMessageBox::warning(this, "警告", kChooseXml);
        return;
    }
    m_viewer.clear();
    m_viewer.show();
    ui->labelDragDropTip->hide();
    ui->labelCopyright->hide();
    ui->stackedWidget->setCurrentIndex(1);
    // Both stamps must be set before m_viewer.update, so that the reads of this load fall in the
    // learning window.
    m_loadTime = QTime::currentTime();
    m_loadStampMs = steadyMs();
    m_viewer.update(this, path);
}

void MainWindow::openFile(const QString& path)
{
    ui->lineEdit->setText(path);
    on_btnRefresh_clicked();
}

// Accepts every drag; the file type is checked only on drop.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void MainWindow::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls() && !mime->urls().isEmpty()) {
        const QString path = mime->urls().first().toLocalFile();
        // The match is case-sensitive, so a file ending in ".XML" gets the warning instead of
        // loading.
        if (path.endsWith(".xml", Qt::CaseSensitive)) {
            openFile(path);
            return;
        }
    }
    QMessageBox::warning(this, "警告", kChooseXml);
}
