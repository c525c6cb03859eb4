#pragma once
// The one register access waiting to become a command row. Filled by the window's register functions and, when a
// write cannot reach the node map, by the property tree itself; a later access replaces an earlier one.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct PropertyAction {
    std::mutex mtx;
    std::vector<uint8_t> data; // bytes written; empty for a read
    int64_t addr = 0;          // 0: use the address learned for strKey
    bool bRead = false;
    std::string strKey;
    std::string strValue;
    bool bUpdated = false; // a row is waiting to be appended
};
