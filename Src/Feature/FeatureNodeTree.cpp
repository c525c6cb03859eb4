// The feature tree handed to applications, the polling thread and the change-notification thread.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "Feature/FeatureBase.h"
#include "GenICam/NodeMap.h"

using ZvGenICam::Node;

namespace {

// Interface types are compared as int everywhere in this file, so a node is treated as a category
// purely by numeric match with this value.
constexpr int kCategory = static_cast<int>(ZvGenICam::InterfaceType::Category);

// Returns a new[] buffer that the caller owns and releases with delete[], as freeTexts does; an
// embedded NUL is copied but ends the C string early.
char* copyText(std::string_view text)
{
    char* out = new char[text.size() + 1];
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// Releases the four strings made by copyText and nulls them, so a second call on the same record
// only deletes null pointers.
void freeTexts(ZV_XML_NODE_BASE* record)
{
    delete[] record->pDisplayName;
    delete[] record->pName;
    delete[] record->pToolTip;
    delete[] record->pDescription;
    record->pDisplayName = record->pName = record->pToolTip = record->pDescription = nullptr;
}

_ZV_XML_VISIBILITY_ toXmlVisibility(ZvGenICam::Visibility visibility)
{
    const int value = static_cast<int>(visibility);
    // Values 0 to 3 pass through by number; anything else, e.g. -1 or 7, becomes
    // ZV_VISIBILITY_UNDEFINED.
    return value >= 0 && value <= 3 ? static_cast<_ZV_XML_VISIBILITY_>(value) : ZV_VISIBILITY_UNDEFINED;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Tree

uint32_t FeatureBase::getNodeTree(ZV_XML_NODE_TREE* tree)
{
    if (!m_pNodeMap)
        return ZV_E_GENICAM;
    try {
        // The previous tree is retired before anything else, so records handed out earlier are
        // invalid after this call unless a node callback is running (see freeAllNode).
        freeAllNode();
        Node* root = m_pNodeMap->node("Root");
        if (!root)
            throw std::runtime_error("no node Root");
        // The old tree is already retired at this point, so a non-category Root leaves no tree
        // behind.
        if (static_cast<int>(root->principalInterfaceType()) != kCategory) {
            logWarning("func:{}, intfICategory != rootNode->GetPrincipalInterfaceType()", "getNodeTree");
            return ZV_E_GENICAM;
        }
        // The root's features become the top level of the tree, written straight into the caller's
        // list and count.
        return getNodeGroup(root, &tree->pNodeList, &tree->nNodeNum);
    } catch (...) {
        logWarning("func:{} failed", "getNodeTree");
        return ZV_E_GENICAM;
    }
}

uint32_t FeatureBase::getNodeGroup(Node* category, ZV_XML_NODE_BASE*** children, int32_t* count)
{
    *count = 0;
    try {
        if (static_cast<int>(category->principalInterfaceType()) != kCategory) {
            logWarning("func:{}, intfICategory != cNodeGroup->GetPrincipalInterfaceType()", "getNodeGroup");
            return ZV_E_GENICAM;
        }
        const std::vector<Node*> features = category->categoryFeatures();
        // An empty category reports a count of 0 and leaves *children as it was.
        if (features.empty())
            return ZV_OK;
        // calloc zeroes the slots, so entries not yet filled when an exception occurs are null.
        auto* array = static_cast<ZV_XML_NODE_BASE**>(calloc(features.size(), sizeof(ZV_XML_NODE_BASE*)));
        if (!array)
            throw std::bad_alloc();
        *children = array;
        // The array is recorded for freeing before it is filled, so an exception midway still
        // leaves it reachable by freeAllNode.
        m_allNodeArrays.push_back(array);

        for (size_t i = 0; i < features.size(); ++i) {
            Node* feature = features[i];
            ZV_XML_NODE_BASE* record = nullptr;
            // Subcategories recurse, so recursion depth follows the nesting of categories in the
            // description file.
            if (static_cast<int>(feature->principalInterfaceType()) == kCategory) {
                auto* group = new ZV_XML_CATEGORY_NODE{};
                record = &group->stBase;
                m_allNodes.push_back(record);
                // A failing subcategory is only logged; it stays in the tree with the children it
                // got so far.
                const uint32_t ret = getNodeGroup(feature, &group->pChildren, &group->nChildNum);
                if (ret != ZV_OK && !isViewer())
                    spdlog::debug("func:{}, getGroupNode error:0x{:x}", "getNodeGroup", ret);
                // freeRecords reads this flag to delete the record as a ZV_XML_CATEGORY_NODE, the
                // type it was allocated as.
                record->bIsCategory = true;
            } else {
                record = new ZV_XML_NODE_BASE{};
                m_allNodes.push_back(record);
            }
            const uint32_t ret = getNodeBaseInfo(record, feature);
            if (ret != ZV_OK && !isViewer())
                spdlog::debug("func:{}, getNodeBaseInfo error:0x{:x}", "getNodeGroup", ret);
            // Only leaf features enter the lookup map and get change callbacks; categories are
            // never reported as updated.
            if (!record->bIsCategory) {
                // Published only once filled: a poll on another thread may look the record up at once.
                {
                    std::lock_guard<std::mutex> lock(m_notifyMutex);
                    m_nodeRecordMap[feature] = record; // a feature listed twice maps to its last listing
                }
                // The id is kept with its node so dropTreeCallbacks can deregister exactly these
                // callbacks when the tree is rebuilt.
                const uint64_t id = feature->registerCallback([this](Node& node) { nodeUpdatedCallback(node); });
                m_treeCallbacks.push_back({feature, id});
            }
            // The count grows after each filled slot, so an exception on the third feature leaves
            // a count of 2.
            array[i] = record;
            *count = static_cast<int32_t>(i + 1);
        }
    } catch (...) {
        logWarning("func:{} failed", "getNodeGroup");
        return ZV_E_GENICAM;
    }
    return ZV_OK;
}

uint32_t FeatureBase::getNodeBaseInfo(ZV_XML_NODE_BASE* record, Node* node)
{
    try {
        record->pName = copyText(node->name());
        record->pDisplayName = copyText(node->displayName());
        record->enInterfaceType = toXmlInterfaceType(node->principalInterfaceType());
        // Categories carry no register, so only features get an address prefix.
        const std::string address =
            static_cast<int>(node->principalInterfaceType()) == kCategory ? std::string() : getNodeAddress(node);
        // Tooltip and description start with the address text, e.g. "(addr:0x00001000) " followed
        // by the node's own tooltip.
        record->pToolTip = copyText(address + std::string(node->toolTip()));
        record->pDescription = copyText(address + std::string(node->description()));
        record->enAccessMode = toXmlAccessMode(node->accessMode());
        record->bIsStreamable = node->isStreamable();
        record->enVisibility = toXmlVisibility(node->visibility());
    } catch (...) {
        // After a failure the texts are reset to empty strings so the record never holds null text
        // pointers; the other fields keep what was set before the exception.
        freeTexts(record);
        record->pName = copyText("");
        record->pDisplayName = copyText("");
        record->pToolTip = copyText("");
        record->pDescription = copyText("");
        logWarning("func:{} failed", "getNodeBaseInfo");
        return ZV_E_GENICAM;
    }
    return ZV_OK;
}

// A register node gives its own address; any other node uses the first reading child that is a
// register and whose name starts with this node's name.
std::string FeatureBase::getNodeAddress(Node* node)
{
    int64_t address = -1;
    if (node->isRegister()) {
        address = node->registerAddress();
    } else {
        std::span<Node* const> children = node->readingChildren();
        if (children.empty())
            return "(no-addr) ";
        for (Node* child : children) {
            // rfind with position 0 is a prefix test, e.g. node "Gain" matches child "GainReg" but
            // not "AnalogGain".
            if (child->name().rfind(node->name(), 0) == 0 && child->isRegister()) {
                address = child->registerAddress();
                break;
            }
        }
    }
    if (address < 0)
        return "(unknow-addr) ";
    char text[40];
    // At least eight uppercase hex digits are printed, so address 0x1A becomes "(addr:0x0000001A)
    // ".
    snprintf(text, sizeof text, "(addr:0x%08lX) ", static_cast<unsigned long>(address));
    return text;
}

// Texts are freed first, then each record as its allocated type, then the calloc arrays with free;
// both vectors end empty.
void FeatureBase::freeRecords(std::vector<ZV_XML_NODE_BASE*>& records, std::vector<void*>& arrays)
{
    for (ZV_XML_NODE_BASE* record : records) {
        freeTexts(record);
        if (record->bIsCategory)
            delete reinterpret_cast<ZV_XML_CATEGORY_NODE*>(record);
        else
            delete record;
    }
    records.clear();
    for (void* array : arrays)
        free(array);
    arrays.clear();
}

void FeatureBase::dropTreeCallbacks()
{
    for (const TreeCallback& cb : m_treeCallbacks)
        cb.node->deregisterCallback(cb.id);
    m_treeCallbacks.clear();
}

void FeatureBase::freeAllNode()
{
    // The previous tree's callbacks go with it, and nothing queued or mapped may point into it any more.
    if (m_pNodeMap)
        dropTreeCallbacks();
    // Clearing happens under the notify mutex so nodeUpdatedCallback and the notification thread
    // never see half-cleared maps.
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    m_nodeRecordMap.clear();
    // Queued updates point into the old tree, so they are dropped rather than delivered.
    m_updatedNodes.clear();
    // Retired records accumulate while a callback is running and are all freed by the first later
    // call that finds none running.
    m_retiredNodes.insert(m_retiredNodes.end(), m_allNodes.begin(), m_allNodes.end());
    m_retiredArrays.insert(m_retiredArrays.end(), m_allNodeArrays.begin(), m_allNodeArrays.end());
    m_allNodes.clear();
    m_allNodeArrays.clear();
    // A node callback running right now may still read its record; then the old records wait for the next time.
    if (!m_inCallback)
        freeRecords(m_retiredNodes, m_retiredArrays);
}

// ---------------------------------------------------------------------------------------------------------------
// Notification

uint32_t FeatureBase::registerNodeCallback(ZV_NODE_CALLBACK callback, void* user)
{
    // Callback and user pointer change together under the notify mutex, so the notification loop
    // always reads a matching pair.
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    m_nodeCallback = callback;
    m_nodeCallbackUser = user;
    return ZV_OK;
}

// Runs on whichever thread changed the node; it only queues the record, and delivery happens on
// the notification thread.
void FeatureBase::nodeUpdatedCallback(Node& node)
{
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        auto it = m_nodeRecordMap.find(&node);
        // Nodes outside the current tree, including any still firing after freeAllNode, find no
        // record and are only logged.
        if (it == m_nodeRecordMap.end()) {
            if (!isViewer())
                spdlog::debug("func:{} failed", "nodeUpdatedCallback");
        } else {
            ZV_XML_NODE_BASE* record = it->second;
            // The feature being set by the caller right now is not reported back to it.
            const bool isCurrent = record->pName && m_currentKey == record->pName;
            // A feature changed several times before delivery is queued once, and stays in its
            // first queue position.
            if (!isCurrent && std::find(m_updatedNodes.begin(), m_updatedNodes.end(), record) == m_updatedNodes.end())
                m_updatedNodes.push_back(record);
        }
    }
    // Notifying after the lock is released lets the waiting thread take the mutex at once.
    m_notifyCond.notify_one();
}

namespace {
// The feature layer whose notification thread this is (null on other threads).
thread_local const FeatureBase* t_notifying = nullptr;
} // namespace

void FeatureBase::notifyUpdatedNodeLoop(const std::shared_ptr<PollRun>& run)
{
    // Marks this thread so waitWorkers, called from a callback, can avoid waiting on its own
    // notification thread.
    t_notifying = this;
    // The previous run's notification thread must finish first, so two loops never deliver
    // callbacks at the same time.
    if (run->previousNotify.valid())
        run->previousNotify.wait();
    while (!run->stop) {
        std::unique_lock<std::mutex> lock(m_notifyMutex);
        // The 100 ms timeout makes the loop recheck stop even if a wake-up is missed.
        m_notifyCond.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return run->stop || !m_updatedNodes.empty(); });
        while (!run->stop && !m_updatedNodes.empty()) {
            ZV_XML_NODE_BASE* record = m_updatedNodes.front();
            m_updatedNodes.pop_front();
            // Callback and user are read again for each record, so a new registration applies from
            // the next record on.
            ZV_NODE_CALLBACK callback = m_nodeCallback;
            void* user = m_nodeCallbackUser;
            // With no callback registered, queued records are dropped.
            if (!callback)
                continue;
            // Set before unlocking so freeAllNode defers freeing records that this callback may
            // still read.
            m_inCallback = true;
            // The mutex is released during the callback so the application can call back into the
            // feature layer, which takes the same mutex.
            lock.unlock();
            try {
                m_nodeGate.run([&] { callback(record, user); });
            } catch (...) {
                // An application's exception must not end notification for everyone.
            }
            lock.lock();
            m_inCallback = false;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Polling

void FeatureBase::pollNodeMapLoop(const std::shared_ptr<PollRun>& run)
{
    while (!run->stop) {
        // The interval is reread each round, so a new value takes effect at the next sleep.
        const uint32_t interval = m_pollIntervalMs;
        {
            std::unique_lock<std::mutex> lock(m_pollMutex);
            const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(interval);
            // Sleeps a full interval unless stopped; the predicate ignores spurious wake-ups.
            m_pollCond.wait_until(lock, deadline, [&] { return run->stop.load(); });
        }
        if (run->stop)
            break;
        // stop is checked again after this mutex is taken because requestStopPolling may have set
        // it while this thread waited.
        std::lock_guard<std::mutex> polling(m_pollRunMutex);
        if (run->stop)
            break;
        try {
            // Each poll is told that one interval has elapsed, in milliseconds.
            m_pNodeMap->poll(static_cast<int64_t>(interval));
        } catch (...) {
            // A failing register read during a poll is the device's problem; polling goes on.
        }
    }
}

FeatureBase::Worker FeatureBase::launch(const std::shared_ptr<PollRun>& run, bool notifies)
{
    // The thread id is shared and written by the thread itself; until then it holds the default
    // id, which matches no running thread.
    Worker w{run, {}, std::make_shared<std::atomic<std::thread::id>>(), notifies};
    w.done = std::async(std::launch::async,
                        [this, run, id = w.id, notifies] {
                            *id = std::this_thread::get_id();
                            if (notifies)
                                notifyUpdatedNodeLoop(run);
                            else
                                pollNodeMapLoop(run);
                        })
                 .share();
    return w;
}

uint32_t FeatureBase::setNodeMapPoll(bool enable, uint32_t intervalMs)
{
    // A running poll is only told to stop: its notification thread may be the caller, or blocked in a node
    // callback that waits for this handle. The threads are collected later (waitPollingEnd).
    requestStopPolling();
    // Enabling with 0 ms becomes 1 ms; a disable keeps the given value, e.g. (false, 500) stores
    // 500.
    m_pollIntervalMs = enable && intervalMs == 0 ? 1 : intervalMs;
    if (!enable || !m_pNodeMap)
        return ZV_OK; // nothing to poll without a node map
    auto run = std::make_shared<PollRun>();
    std::lock_guard<std::mutex> lock(m_runMutex);
    // The newest notification worker's future is chained into the new run so notification stays on
    // one thread at a time.
    for (auto it = m_workers.rbegin(); it != m_workers.rend(); ++it) {
        if (it->notifies) {
            run->previousNotify = it->done;
            break;
        }
    }
    m_workers.push_back(launch(run, true));
    m_pollEnabled = true;
    m_workers.push_back(launch(run, false));
    // m_run is published last; requestStopPolling takes it from here to stop this run.
    m_run = std::move(run);
    return ZV_OK;
}

uint32_t FeatureBase::getNodeMapPoll(bool* enabled, uint32_t* intervalMs) const
{
    *enabled = m_pollEnabled;
    *intervalMs = m_pollIntervalMs;
    return ZV_OK;
}

void FeatureBase::requestStopPolling()
{
    std::shared_ptr<PollRun> run;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        // Taking the run out under the mutex means concurrent calls stop it once; the second finds
        // null and returns.
        run = std::move(m_run);
        m_pollEnabled = false;
    }
    if (!run)
        return;
    // Each flag is set under the mutex its waiter sleeps on, so no wake-up is lost.
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        run->stop = true;
    }
    m_notifyCond.notify_all();
    {
        // Taking and dropping the poll mutex orders stop with the poller's wait: it either sees
        // stop before sleeping or is already waiting when notified.
        std::lock_guard<std::mutex> lock(m_pollMutex);
    }
    m_pollCond.notify_all();
}

void FeatureBase::waitWorkers(bool notifyThreadsToo)
{
    const auto self = std::this_thread::get_id();
    const bool onNotifyThread = t_notifying == this;
    std::vector<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        for (const Worker& w : m_workers)
            if (w.run->stop && *w.id != self && (!w.notifies || (notifyThreadsToo && !onNotifyThread)))
                ended.push_back(w);
    }
    for (Worker& w : ended) {
        try {
            // get() blocks until the thread ends and swallows any exception it left.
            w.done.get();
        } catch (...) {
            // A failure that ended a thread ends with it.
        }
    }
    // Ended threads are forgotten (their result is collected); running ones stay.
    std::lock_guard<std::mutex> lock(m_runMutex);
    // Only threads that have finished are removed; a stopped thread still running stays listed for
    // a later call.
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const Worker& w) {
                                       return w.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                   }),
                    m_workers.end());
}

void FeatureBase::waitPollingEnd()
{
    waitWorkers(true);
    // After the threads, also waits until no callback is running inside m_nodeGate.
    m_nodeGate.waitIdle();
}

void FeatureBase::stopPollingAndNotifying()
{
    requestStopPolling();
    waitWorkers(true);
}
