#pragma once
// The camera's GenICam description: the text it serves and the register nodes it declares. The simulator builds
// its device-specific register table from those nodes, so what it serves and what it backs cannot drift apart.
#include "DeviceMemory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvsim {

struct RegisterNode {
    std::string name;
    uint32_t address = 0;
    uint32_t length = 0;
    Access access = Access::ReadWrite;
};

// The description built into the simulator.
const std::string& builtinDescription();

// Register nodes (IntReg, MaskedIntReg, FloatReg, StringReg, Register) with a literal address; throws
// std::runtime_error when the text is not well-formed XML.
std::vector<RegisterNode> parseRegisterNodes(const std::string& xml);

std::optional<RegisterNode> findNode(const std::vector<RegisterNode>& nodes, const std::string& name);

// A zip archive in memory holding one entry; throws std::runtime_error when libzip fails.
std::vector<uint8_t> zipDescription(const std::string& entryName, const std::string& xml);

} // namespace zvsim
