#pragma once
// The feature tree of a loaded description file: one editor per feature, a keyword filter, user levels,
// favourites and a text pane. Values are read on a thread of its own, at most ten at a time, and shown by the
// window thread between batches.

#include <QIcon>
#include <QPoint>
#include <QStringList>
#include <QSplitter>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>

#include "zvcam/ZvCamApi.h"
#include "PropertyAction.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSettings;
class QSpinBox;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class XmlViewerFeature;

class PropertyTreeViewerEx : public QSplitter {
    Q_OBJECT
public:
    // One per tree item.
    struct StuNodeInfo {
        QTreeWidgetItem* pItem = nullptr;
        void* pValue = nullptr; // value record of the node's type (owned)
        bool bChanged = false;
        bool bForceRead = true;
        bool bDone = false;
        std::atomic<int> nAccessMode{AM_Undefined}; // also read by the window thread
        int nFailures = 0;    // failed reads since the node was queued
        bool bFailed = false; // given up after too many failed reads
    };

    // Reads of one node that fail this many times in a row end its turn in the queue.
    static constexpr int kMaxReadAttempts = 3;

    explicit PropertyTreeViewerEx(QWidget* parent = nullptr);
    ~PropertyTreeViewerEx() override;

    void setFeatureBase(XmlViewerFeature* feature) { m_pFeature = feature; }
    void setPropertyAction(PropertyAction* action) { m_pAction = action; }
    void update(QWidget* owner, const QString& path);
    void clear();
    QTreeWidget* treeWidget() const { return m_treeWidget; }
    ZV_XML_NODE_BASE* findNode(QTreeWidgetItem* item);

    // State for the window and for tests.
    bool isLoaded() const { return m_loaded; }
    // True from a load until the reading thread has read everything queued by it for the first time.
    bool isInitialReading() const { return m_initialReading; }
    // Nothing waits to be read (or nothing was loaded).
    bool readQueueDrained();
    QTreeWidgetItem* findItem(const QString& name);
    QWidget* editorOf(const QString& name);
    const std::set<QString>& favorites() const { return m_favorites; }
    QTextBrowser* textBrowser() const { return m_textBrowser; }
    QLineEdit* filterEdit() const { return m_filterEdit; }
    QComboBox* visibilityCombo() const { return m_visibilityCombo; }
    QPushButton* favoriteButton() const { return m_favoriteBtn; }

signals:
    void nodeValueUpdated();
    void showRunningTipSignal(QString text);
    void setPropSgl();

public slots:
    void processMouseMove();
    void commandClicked();
    void intvalueChanged(QDoubleSpinBox* box, double value);
    void boolvalueChanged(bool checked);
    void floatvalueChanged(QWidget* widget, double value);
    void stringvalueChanged(QWidget* widget, QString text);
    void enumvalueChanged(QString text);
    void updateNodeSlot();
    void ipaddressChanged(QString text);
    void on_treeWidget_itemClicked(QTreeWidgetItem* item, int column);
    void visibilityChanged(int index);
    void showRunningTipSlot(QString text);
    void updatePollingState();
    void itemEntered(QTreeWidgetItem* item, int column);
    void favoriteBtnClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool updateNodeTreeItem(QTreeWidgetItem* parent, ZV_XML_NODE_BASE** records, int count, bool firstLoad);
    void setItemHidden(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node);
    int accessModeOf(ZV_XML_NODE_BASE* node) const;
    void readNodeValueLoop();
    bool readNodeValue(ZV_XML_NODE_BASE* node, StuNodeInfo* info, bool force, bool& changed);
    void updateNodeValue(ZV_XML_NODE_BASE* node, StuNodeInfo* info);
    void buildIntEditor(ZV_XML_NODE_BASE* node, QTreeWidgetItem* item, const ZV_XML_INTVALUE& value, bool enabled);
    void removeEditor(QTreeWidgetItem* item);
    QDoubleSpinBox* makeSpinBox(QWidget* parent);
    ZV_XML_NODE_BASE* nodeOfWidget(QObject* widget);
    void substituteCapture(ZV_XML_NODE_BASE* node, const uint8_t bytes[4], double value);
    void loadFavorites(const QString& path);
    void saveFavorites();
    void setItemFavoriteStatus(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node);
    void setGroupFavoriteStatus(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node);
    void forceFavorite(QTreeWidgetItem* item, ZV_XML_NODE_BASE* node, bool favorite);
    void updateFavoriteBtnText();
    void splitKeywords();
    void filterTextChanged(const QString& text);
    void queueRead(ZV_XML_NODE_BASE* node);
    void stopReading();
    void freeValue(StuNodeInfo* info);

    QWidget* m_topBar;
    QPushButton* m_collapseBtn;
    QPushButton* m_expandBtn;
    QPushButton* m_favoriteBtn;
    QComboBox* m_visibilityCombo;
    QLineEdit* m_filterEdit;
    QTreeWidget* m_treeWidget;
    QTextBrowser* m_textBrowser;
    QWidget* m_pollBar;
    QCheckBox* m_pollCheck;
    QSpinBox* m_pollPeriodSpin;

    XmlViewerFeature* m_pFeature = nullptr;
    QWidget* m_pOwner = nullptr;
    PropertyAction* m_pAction = nullptr;
    QString m_xmlPath;
    ZV_XML_NODE_TREE m_nodeTree{};
    int m_visibilityLevel = 2;
    QStringList m_keywords;
    std::set<QString> m_favorites;
    bool m_favoritesOnly = false;
    QSettings* m_pFavoriteSettings = nullptr;
    QString m_favoriteGroup;
    bool m_loaded = false; // a tree was built since the last clear
    std::map<ZV_XML_NODE_BASE*, StuNodeInfo*> m_nodeInfoMap;
    std::map<QWidget*, ZV_XML_NODE_BASE*> m_widgetNodeMap;

    // Guards m_readQueue, the StuNodeInfo flags and every use of the feature layer (the reading thread, edits,
    // and rebuilding the node map), so that the current key seen by the window's register functions belongs to
    // the access being made.
    std::timed_mutex m_readMutex;
    std::deque<ZV_XML_NODE_BASE*> m_readQueue;
    std::counting_semaphore<> m_readSemaphore{0};
    std::atomic<bool> m_stopRead{false};
    std::atomic<bool> m_updateConsumed{true};
    std::atomic<bool> m_initialReading{false};
    std::mutex m_consumedMutex;
    std::condition_variable m_consumedCond;
    std::future<void> m_readFuture;
    bool m_editEnabled = true;

    QTreeWidgetItem* m_hoveredItem = nullptr;
    QPoint m_lastPressPos{-1, -1};
    QTimer m_mouseTimer;
    QIcon m_favoriteIcon;
    QIcon m_hoverIcon;
    QIcon m_plainIcon;
};
