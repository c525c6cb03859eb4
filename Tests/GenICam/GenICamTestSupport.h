#pragma once
// Shared helpers of the node-map tests: description text wrapping, a map with zero-filled ports.
#include "GenICam/MemoryPort.h"
#include "GenICam/NodeMap.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ZvGenICamTest {

// Wraps node elements into a description with a "Device" port.
inline std::string describe(const std::string& nodes, const std::string& schema = "1")
{
    return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Test\" VendorName=\"Zv\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"" + schema + "\" SchemaSubMinorVersion=\"0\">\n"
           "<Port Name=\"Device\"/>\n" + nodes + "\n</RegisterDescription>\n";
}

// A node map with a memory port connected to "Device".
struct Loaded {
    std::unique_ptr<ZvGenICam::NodeMap> map;
    std::unique_ptr<ZvGenICam::MemoryPort> port = std::make_unique<ZvGenICam::MemoryPort>();

    explicit Loaded(const std::string& nodes)
    {
        map = ZvGenICam::NodeMap::fromText(describe(nodes));
        map->connect(port.get());
    }
    ZvGenICam::Node& operator[](const char* name) const
    {
        ZvGenICam::Node* n = map->node(name);
        if (n == nullptr) {
            throw std::runtime_error(std::string("no node ") + name);
        }
        return *n;
    }
};

inline std::string corpusDir()
{
    const char* root = std::getenv("ZV_SOURCE_DIR");
    return std::string(root != nullptr ? root : "..") + "/../shared/genicam";
}

} // namespace ZvGenICamTest
