#pragma once
// The register space a node map talks to. The engine knows nothing about devices: callers connect an
// implementation of this interface to a port node by name ("Device" is the default port).
#include <cstdint>

namespace ZvGenICam {

class PortInterface {
public:
    virtual ~PortInterface() = default;
    // Fill `length` bytes of `buffer` from the register space at `address`.
    virtual void read(void* buffer, int64_t address, int64_t length) = 0;
    // Store `length` bytes of `buffer` into the register space at `address`.
    virtual void write(const void* buffer, int64_t address, int64_t length) = 0;
};

} // namespace ZvGenICam
