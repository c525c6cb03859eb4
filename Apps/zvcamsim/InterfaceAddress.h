#pragma once
// Adds and removes addresses of a network interface (FORCEIP moves a simulated camera), through iproute2.
#include <cstdint>
#include <string>

namespace zvsim {

// True when `ip addr add|del ADDRESS/PREFIX dev DEVICE` succeeded.
bool addInterfaceAddress(const std::string& device, uint32_t ip, uint32_t mask);
bool removeInterfaceAddress(const std::string& device, uint32_t ip, uint32_t mask);

} // namespace zvsim
