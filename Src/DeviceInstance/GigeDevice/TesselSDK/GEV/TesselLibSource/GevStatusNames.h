#pragma once
// Names of the host library's statuses (the low 16 bits), for log lines of the layers above.
#include <cstdint>

namespace gev {

// "STATUS_..." for a known status, "UNKNOWN" otherwise (also for 0xC031, which has no name).
const char* statusName(uint32_t status);

} // namespace gev
