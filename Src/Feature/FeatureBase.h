#pragma once
// Typed feature access over a camera's GenICam node map, the feature tree handed to applications, and the
// polling and change-notification threads.
//
// The library builds it on a device: both ports of the node map ("Device", type 0, and "ConnectorDevice", type 1)
// go to the device's readMemory/writeMemory and the last port result becomes the accessors' status. The
// description-file viewer builds it on two register functions instead (see XmlViewerFeature), sharing everything
// here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zvcam/ZvCamApi.h"
#include "Feature/MyIPort.h"
#include "Tools/CallbackGate.h"

class DeviceBase;

namespace ZvGenICam {
class Node;
class NodeMap;
enum class AccessMode : int32_t;
enum class InterfaceType : int32_t;
} // namespace ZvGenICam

// The engine's access modes and interface types as the C interface reports them (unknown values: undefined).
_ZV_XML_ACCESS_MODE_ toXmlAccessMode(ZvGenICam::AccessMode mode);
_ZV_XML_INTERFACE_TYPE_ toXmlInterfaceType(ZvGenICam::InterfaceType type);

class FeatureBase {
public:
    explicit FeatureBase(DeviceBase* device);
    virtual ~FeatureBase();
    FeatureBase(const FeatureBase&) = delete;
    FeatureBase& operator=(const FeatureBase&) = delete;

    // Builds (or rebuilds) the node map from the device's description text and connects both ports.
    uint32_t initNodeMap();

    virtual uint32_t getNodeAccessMode(const char* name, _ZV_XML_ACCESS_MODE_* mode);
    virtual uint32_t getNodeInterfaceType(const char* name, _ZV_XML_INTERFACE_TYPE_* type);
    virtual uint32_t getIntValue(const char* name, ZV_XML_INTVALUE* value);
    virtual uint32_t setIntValue(const char* name, int64_t value);
    virtual uint32_t getEnumValue(const char* name, ZV_XML_ENUMVALUE* value);
    virtual uint32_t setEnumValue(const char* name, uint32_t value);
    virtual uint32_t getEnumValueStr(const char* name, ZV_XML_ENUMVALUE_STR* value);
    virtual uint32_t setEnumValueStr(const char* name, const char* value);
    virtual uint32_t getFloatValue(const char* name, ZV_XML_FLOATVALUE* value);
    virtual uint32_t setFloatValue(const char* name, float value);
    virtual uint32_t getBoolValue(const char* name, bool* value);
    virtual uint32_t setBoolValue(const char* name, bool value);
    virtual uint32_t getStringValue(const char* name, ZV_XML_STRINGVALUE* value);
    virtual uint32_t setStringValue(const char* name, const char* value);
    virtual uint32_t executeCommand(const char* name);
    // The ports' targets: the device's register access; the status is kept in m_portStatus.
    virtual void Read(void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type);
    virtual void Write(const void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type);

    // ---- feature tree, polling, notification
    uint32_t getNodeTree(ZV_XML_NODE_TREE* tree);
    void freeAllNode();
    uint32_t registerNodeCallback(ZV_NODE_CALLBACK callback, void* user);
    uint32_t setNodeMapPoll(bool enable, uint32_t intervalMs);
    uint32_t getNodeMapPoll(bool* enabled, uint32_t* intervalMs) const;
    // Switches polling off and waits for both threads to end (on the notification thread itself: for the polling
    // thread only).
    void stopPollingAndNotifying();
    // Waits, holding no lock, until the threads of stopped polling runs have ended and the node callback runs on
    // no other thread. The notification thread that calls it does not wait for itself or for its successors.
    void waitPollingEnd();
    // True when the node callback runs on the calling thread.
    bool callbackRunsOnThisThread() const { return m_nodeGate.insideOnThisThread(); }

    bool hasNodeMap() const { return m_pNodeMap != nullptr; }
    ZvGenICam::NodeMap* nodeMap() const { return m_pNodeMap.get(); }

protected:
    // The viewer's construction: both ports call these functions; see XmlViewerFeature.
    FeatureBase(MyIPort::ReadFn readFn, MyIPort::WriteFn writeFn);
    // Builds the node map from description text (the viewer passes a file's text).
    uint32_t buildNodeMap(const char* text, size_t length);

    // Variant hooks (the viewer overrides them).
    virtual bool isViewer() const { return false; }
    std::string currentKey();
    void setCurrentKey(const std::string& key);

    std::atomic<int32_t> m_portStatus{0};

private:
    struct TreeCallback {
        ZvGenICam::Node* node;
        uint64_t id;
    };

    template <typename Body>
    uint32_t typedAccess(const char* func, const char* name, int requiredType, const char* notFoundText,
                         const char* wrongTypeText, bool isSetter, Body&& body);
    template <typename Getter>
    auto valueRead(const char* name, Getter&& read) -> decltype(read());
    uint32_t result();
    void logWarning(const char* text, const char* func);

    uint32_t getNodeGroup(ZvGenICam::Node* category, ZV_XML_NODE_BASE*** children, int32_t* count);
    uint32_t getNodeBaseInfo(ZV_XML_NODE_BASE* record, ZvGenICam::Node* node);
    std::string getNodeAddress(ZvGenICam::Node* node);
    void nodeUpdatedCallback(ZvGenICam::Node& node);
    // One switching-on of polling: its two threads end when stop is set. A newer run's notification thread starts
    // delivering only after the previous run's has ended, so node callbacks never overlap.
    struct PollRun {
        std::atomic<bool> stop{false};
        std::shared_future<void> previousNotify;
    };
    struct Worker {
        std::shared_ptr<PollRun> run;
        std::shared_future<void> done;
        std::shared_ptr<std::atomic<std::thread::id>> id;
        bool notifies;
    };
    void pollNodeMapLoop(const std::shared_ptr<PollRun>& run);
    void notifyUpdatedNodeLoop(const std::shared_ptr<PollRun>& run);
    // Tells the running threads to stop, without waiting.
    void requestStopPolling();
    // Waits for the ended runs' threads; polling threads only or both kinds.
    void waitWorkers(bool notifyThreadsToo);
    Worker launch(const std::shared_ptr<PollRun>& run, bool notifies);
    void freeRecords(std::vector<ZV_XML_NODE_BASE*>& records, std::vector<void*>& arrays);
    void dropTreeCallbacks();

    DeviceBase* m_pDevice = nullptr;
    std::unique_ptr<ZvGenICam::NodeMap> m_pNodeMap;
    std::map<ZvGenICam::Node*, ZV_XML_NODE_BASE*> m_nodeRecordMap; // guarded by m_notifyMutex
    std::unique_ptr<MyIPort> m_pDevicePort;
    std::unique_ptr<MyIPort> m_pConnectorPort;
    std::vector<ZV_XML_NODE_BASE*> m_allNodes;
    std::vector<void*> m_allNodeArrays;
    std::vector<TreeCallback> m_treeCallbacks;
    // Records of earlier trees that a node callback may still be holding; freed once no callback runs.
    std::vector<ZV_XML_NODE_BASE*> m_retiredNodes;  // guarded by m_notifyMutex
    std::vector<void*> m_retiredArrays;             // guarded by m_notifyMutex
    std::string m_currentKey;                       // guarded by m_notifyMutex
    std::deque<ZV_XML_NODE_BASE*> m_updatedNodes;   // guarded by m_notifyMutex
    bool m_inCallback = false;                      // guarded by m_notifyMutex
    std::condition_variable m_notifyCond;
    mutable std::mutex m_notifyMutex;
    ZV_NODE_CALLBACK m_nodeCallback = nullptr; // guarded by m_notifyMutex
    void* m_nodeCallbackUser = nullptr;
    CallbackGate m_nodeGate;
    std::condition_variable m_pollCond;
    std::mutex m_pollMutex;    // the polling thread's wait; never held for long
    std::mutex m_pollRunMutex; // one poll of the node map at a time (an ending run may still be inside one)
    std::atomic<bool> m_pollEnabled{false};
    std::atomic<uint32_t> m_pollIntervalMs{0};
    std::mutex m_runMutex; // m_run and m_workers
    std::shared_ptr<PollRun> m_run;
    std::vector<Worker> m_workers;
};
