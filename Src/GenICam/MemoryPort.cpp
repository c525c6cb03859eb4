/*
 * Simulates a byte-addressed register space as 4 KiB pages in a sorted map. read and write split a
 * range at page boundaries, and bytes in pages never written read as zero without the page being
 * created. Both count the access and pass a copy of the bytes to the observer, while fill stores
 * bytes without counting or reporting.
 */
#include "GenICam/MemoryPort.h"

#include "GenICam/GenICamException.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ZvGenICam {

uint8_t* MemoryPort::page(int64_t address, bool create)
{
    // Example: address 5000 lies in the page based at 4096.
    int64_t base = address - address % kPage;
    auto it = m_pages.find(base);
    if (it == m_pages.end()) {
        if (!create) {
            return nullptr;
        }
        it = m_pages.emplace(base, std::vector<uint8_t>(kPage, 0)).first;
    }
    return it->second.data();
}

void MemoryPort::read(void* buffer, int64_t address, int64_t length)
{
    if (address < 0 || length < 0 || address > INT64_MAX - length) {
        throw OutOfRangeException("memory port: bad range");
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t done = 0; done < length;) {
        int64_t a = address + done;
        // Bytes left, capped at the end of the current page: starting at 5000 with 100000 to go,
        // 3192 bytes are copied first.
        int64_t inPage = std::min(length - done, kPage - a % kPage);
        // Reading never creates a page, so reads of a sparse space allocate nothing.
        const uint8_t* p = page(a, false);
        if (p != nullptr) {
            std::memcpy(out + done, p + a % kPage, static_cast<size_t>(inPage));
        } else {
            std::memset(out + done, 0, static_cast<size_t>(inPage));
        }
        done += inPage;
    }
    ++m_reads;
    if (m_observer) {
        m_observer(Access{false, address, std::vector<uint8_t>(out, out + length)});
    }
}

void MemoryPort::fill(int64_t address, const std::vector<uint8_t>& bytes)
{
    int64_t length = static_cast<int64_t>(bytes.size());
    if (address < 0 || address > INT64_MAX - length) {
        throw OutOfRangeException("memory port: bad range");
    }
    for (int64_t done = 0; done < length;) {
        int64_t a = address + done;
        int64_t inPage = std::min(length - done, kPage - a % kPage);
        std::memcpy(page(a, true) + a % kPage, bytes.data() + done, static_cast<size_t>(inPage));
        done += inPage;
    }
}

void MemoryPort::write(const void* buffer, int64_t address, int64_t length)
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    std::vector<uint8_t> bytes(in, in + length);
    // fill does the range check and the paging; the counter and the observer run only after it
    // returns.
    fill(address, bytes);
    ++m_writes;
    if (m_observer) {
        m_observer(Access{true, address, std::move(bytes)});
    }
}

} // namespace ZvGenICam
