// libFuzzer harness: description text -> node map -> read every readable feature over zero-filled ports.
#include "GenICam/GenICamException.h"
#include "GenICam/MemoryPort.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Port.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Refuses big blocks so that one input cannot spend the run filling megabytes of zeros.
class SmallPort : public ZvGenICam::MemoryPort {
public:
    // Both overrides check the length before handing the request to MemoryPort, so an over-long
    // read or write throws the same GenICam exception type that the node loop below already
    // catches, and that node is simply passed over.
    void read(void* buffer, int64_t address, int64_t length) override
    {
        if (length > 65536) {
            throw ZvGenICam::OutOfRangeException("fuzz port: read too long");
        }
        MemoryPort::read(buffer, address, length);
    }
    void write(const void* buffer, int64_t address, int64_t length) override
    {
        if (length > 65536) {
            throw ZvGenICam::OutOfRangeException("fuzz port: write too long");
        }
        MemoryPort::write(buffer, address, length);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The lambda runs once per process, the first time the static is initialised, so logging is
    // switched off before the first input and is not reset on every run.
    static bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<ZvGenICam::NodeMap> map;
    try {
        // Text that does not parse throws, and the input ends there with 0, which tells libFuzzer
        // the run completed.
        map = ZvGenICam::NodeMap::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ZvGenICam::GenICamException&) {
        return 0;
    }
    // One port per port node, owned by the vector so each outlives every node access and the poll
    // below; connect binds each one to its node by that node's name.
    std::vector<std::unique_ptr<SmallPort>> ports;
    for (ZvGenICam::Port* p : map->ports()) {
        ports.push_back(std::make_unique<SmallPort>());
        map->connect(ports.back().get(), p->name());
    }
    for (ZvGenICam::Node* n : map->nodes()) {
        // The try sits inside the loop, so an exception from one node still lets every later node
        // be read and written.
        try {
            if (n->isReadable()) {
                n->toString();
            }
            if (n->isWritable() && n->principalInterfaceType() == ZvGenICam::InterfaceType::Integer) {
                // Only nodes that report writable and have the Integer interface are written, each
                // with the value 1.
                n->setIntValue(1, false);
            }
        } catch (const ZvGenICam::GenICamException&) {
        }
    }
    map->poll(1000);
    return 0;
}
