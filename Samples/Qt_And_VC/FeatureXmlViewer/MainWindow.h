#pragma once
// The viewer's window: opens a description file, shows its feature tree, and turns every register access that an
// edit causes into a serial command row, copied to the clipboard.

#include <QMainWindow>
#include <QTime>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zvcam/ZvCamApi.h"
#include "PropertyAction.h"
#include "PropertyTreeViewerEx.h"

class QSettings;
class QSplitter;
class Ui_MainWindow;
class XmlViewerFeature;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Reads this long after a load only teach the address map.
    static constexpr int kLearningWindowMs = 1000;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The node map's register functions: nothing answers, every access is captured.
    void Read(void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type);
    void Write(const void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type);

    // Puts the path into the path field and loads it, as a drop of that file does.
    void openFile(const QString& path);

    Ui_MainWindow* widgets() const { return ui; }
    PropertyTreeViewerEx& viewer() { return m_viewer; }
    int64_t learnedAddress(const std::string& key);

public slots:
    void appendRow();
    void on_btnSelectXml_clicked();
    void on_btnRefresh_clicked();
    void recoverColor();
    void on_btnClearTableWiget_clicked();
    void on_tableWidget_cellClicked(int row, int column);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void copyToClipboard(const QString& text);
    bool inLearningWindow() const;

    Ui_MainWindow* ui;
    PropertyTreeViewerEx m_viewer;
    QSettings* m_pSettings;
    XmlViewerFeature* m_pFeature;
    QSplitter* m_pSplitter;
    QTimer m_colorTimer;
    QTime m_loadTime;
    // m_loadTime as a steady-clock stamp that the reading thread can read safely.
    std::atomic<int64_t> m_loadStampMs{INT64_MIN / 2};
    PropertyAction m_action;
    std::map<std::string, int64_t> m_keyAddressMap; // guarded by m_action.mtx
};
