// The property tree's reading thread: node values read off the GUI thread and handed back to it.
#include "PropertyTreeViewerEx.h"
#include "PropertyTreeSupport.h"

#include <QDebug>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Feature/XmlViewerFeature.h"

using namespace PropertyTreeSupport;

// ---------------------------------------------------------------------------------------------------------------
// Reading thread

void PropertyTreeViewerEx::readNodeValueLoop()
{
    // Setting the flag first means a stale false left from an earlier run cannot hold up the first
    // batch. The drain loop then collapses any pending permits into a single one.
    m_updateConsumed = true;
    while (m_readSemaphore.try_acquire()) {
    }
    m_readSemaphore.release();

    // Each pass reads, under m_readMutex, at most ten queued nodes that are not yet done. Nodes
    // are never popped from m_readQueue here; finished ones are skipped later because their bDone
    // is set.
    while (!m_stopRead) {
        std::unique_lock<std::timed_mutex> lock(m_readMutex);
        bool waitForWork = m_readQueue.empty();
        int handled = 0;
        if (!waitForWork) {
            for (ZV_XML_NODE_BASE* node : m_readQueue) {
                if (handled >= 10)
                    break;
                auto found = m_nodeInfoMap.find(node);
                // Nodes missing from the map or already done are skipped and do not count toward
                // the ten.
                if (found == m_nodeInfoMap.end() || found->second->bDone)
                    continue;
                StuNodeInfo* info = found->second;
                ++handled;
                // A node that keeps failing is given up after a few passes instead of being retried forever.
                auto failed = [info] {
                    // With kMaxReadAttempts at 3, the first and second failures leave the node not
                    // done, so the next pass retries it. The third failure marks it done, failed
                    // and changed so the window can show the failure.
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
                    // bForceRead starts true, so a node's first read always reports a change.
                    if (mode != info->nAccessMode || info->bForceRead) {
                        info->nAccessMode = mode;
                        changed = true;
                    }
                    // Only readable modes fetch a value. Any other mode takes the else branch and
                    // counts as done with only its access mode updated.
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
                // The stop flag is checked after each node. Returning here releases m_readMutex
                // through the unique_lock.
                if (m_stopRead)
                    return;
            }
            // Only nodes that were read and wait to be shown: nothing to do until the window takes them.
            waitForWork = handled == 0;
        }
        // When there is no work, the semaphore is waited on outside the lock so queueRead can push
        // meanwhile. Extra permits are then drained because one pass looks at the whole queue
        // anyway.
        if (waitForWork) {
            m_initialReading = false;
            lock.unlock();
            m_readSemaphore.acquire();
            while (m_readSemaphore.try_acquire()) {
            }
            continue;
        }
        lock.unlock();
        // The flag is cleared before emitting. The queued signal runs updateNodeSlot on the window
        // thread, and this thread waits for m_updateConsumed to turn true or for a stop. Polling
        // every 6 ms bounds the cost of a missed notification.
        m_updateConsumed = false;
        emit nodeValueUpdated();
        std::unique_lock<std::mutex> consumed(m_consumedMutex);
        while (!m_updateConsumed && !m_stopRead)
            m_consumedCond.wait_for(consumed, std::chrono::milliseconds(6));
    }
}

// Returns false only when the feature call fails. It compares the fresh value with the record in
// info->pValue, overwrites it, and sets changed only on a difference or when forced; it never
// clears changed.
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
        // Only the current text is compared.
        if (force || strcmp(v.chCurValue, old->chCurValue) != 0) {
            *old = v;
            changed = true;
        }
        return true;
    }
    case IFT_IEnumeration: {
        // The record is read into a zeroed heap copy and copied in whole. Every successful enum
        // read reports a change.
        auto* v = static_cast<ZV_XML_ENUMVALUE_STR*>(calloc(1, sizeof(ZV_XML_ENUMVALUE_STR)));
        const bool ok = m_pFeature->getEnumValueStr(name, v) == ZV_OK;
        if (ok) {
            memcpy(info->pValue, v, sizeof *v);
            changed = true;
        }
        free(v);
        return ok;
    }
    // Types without a value record count as read successfully.
    default:
        return true;
    }
}

void PropertyTreeViewerEx::queueRead(ZV_XML_NODE_BASE* node)
{
    // Nothing is queued while no thread runs or one is stopping. Duplicates and nodes without a
    // StuNodeInfo are rejected.
    if (!m_readFuture.valid() || m_stopRead)
        return;
    std::lock_guard<std::timed_mutex> lock(m_readMutex);
    if (std::find(m_readQueue.begin(), m_readQueue.end(), node) != m_readQueue.end())
        return;
    auto it = m_nodeInfoMap.find(node);
    if (it == m_nodeInfoMap.end())
        return;
    // Clearing bDone and the failure count makes the loop read the node afresh, with a full set of
    // attempts.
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
    // The release wakes a thread blocked in acquire. The empty locked scope makes sure a waiter on
    // m_consumedCond is either before its flag check or already waiting when notify_all runs.
    m_readSemaphore.release();
    {
        std::lock_guard<std::mutex> lock(m_consumedMutex);
    }
    m_consumedCond.notify_all();
    m_readFuture.wait();
    // Resetting the future makes valid() false. That turns queueRead into a no-op and lets update
    // start a new thread.
    m_readFuture = {};
}
