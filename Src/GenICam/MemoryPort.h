#pragma once
// An in-memory register space: unwritten bytes read as zero. Used where there is no device (the command-line
// tool, tests) and optionally reports every access to an observer.
#include "GenICam/PortInterface.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ZvGenICam {

class MemoryPort : public PortInterface {
public:
    struct Access {
        bool isWrite;
        int64_t address;
        std::vector<uint8_t> bytes;
    };
    using Observer = std::function<void(const Access&)>;

    void read(void* buffer, int64_t address, int64_t length) override;
    void write(const void* buffer, int64_t address, int64_t length) override;

    // Stores bytes without reporting an access (filling the space before use).
    void fill(int64_t address, const std::vector<uint8_t>& bytes);
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    size_t readCount() const { return m_reads; }
    size_t writeCount() const { return m_writes; }

private:
    // Pages of 4 KiB keep large sparse spaces cheap.
    static constexpr int64_t kPage = 4096;
    uint8_t* page(int64_t address, bool create);

    std::map<int64_t, std::vector<uint8_t>> m_pages;
    Observer m_observer;
    size_t m_reads = 0;
    size_t m_writes = 0;
};

} // namespace ZvGenICam
