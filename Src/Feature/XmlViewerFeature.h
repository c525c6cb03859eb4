#pragma once
// The description-file viewer's feature layer: the same typed access, tree, polling and notification as the
// library's, fed from a file and from two register functions instead of a device. Differences: no log lines,
// every value read bypasses the cache, reads are marked with the current key too, setters also record the value
// being written (for the viewer's command capture), success is always ZV_OK, and unreadable limits are replaced
// by full-range ones marked in nReserved[0].

#include <mutex>
#include <string>
#include <vector>

#include "Feature/FeatureBase.h"

class XmlViewerFeature : public FeatureBase {
public:
    // Marks a record whose limits could not be read.
    static constexpr uint32_t kUnreadableLimits = 0x7fffffff;

    XmlViewerFeature(MyIPort::ReadFn readFn, MyIPort::WriteFn writeFn) : FeatureBase(readFn, writeFn) {}

    // Loads the description file at path (plus 4096 zero bytes) and builds the node map from it.
    uint32_t initNodeMap(const std::string& path);

    uint32_t getIntValue(const char* name, ZV_XML_INTVALUE* value) override;
    uint32_t getFloatValue(const char* name, ZV_XML_FLOATVALUE* value) override;
    uint32_t setIntValue(const char* name, int64_t value) override;
    uint32_t setFloatValue(const char* name, float value) override;
    uint32_t setBoolValue(const char* name, bool value) override;
    uint32_t setEnumValue(const char* name, uint32_t value) override;
    uint32_t setEnumValueStr(const char* name, const char* value) override;
    uint32_t setStringValue(const char* name, const char* value) override;
    uint32_t executeCommand(const char* name) override;
    // The ports call the viewer's functions directly.
    void Read(void*, int64_t, int64_t, _ZV_PORT_DEVICE_TYPE_) override {}
    void Write(const void*, int64_t, int64_t, _ZV_PORT_DEVICE_TYPE_) override {}

    std::string getCurrentKey() { return currentKey(); }
    std::string getCurrentValue();

protected:
    bool isViewer() const override { return true; }

private:
    template <typename Set>
    uint32_t withValue(const std::string& text, Set&& set);

    std::mutex m_valueMutex;
    std::string m_currentValue;
    std::vector<char> m_xmlFileBuffer;
};
