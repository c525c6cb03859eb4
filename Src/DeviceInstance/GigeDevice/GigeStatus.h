#pragma once
// Host-library statuses as the library's own status codes, their names for log lines, and the texts of the events
// that arrive on the message channel.
#include <cstddef>
#include <cstdint>
#include <string>

// The status code of a host-library status (only its low 16 bits count).
uint32_t loc_transformToZvError(uint32_t gevStatus);
// Writes the name of a host-library status into buffer (at least 48 bytes for every name); "UNKNOWN" for a status
// without a name, which is also printed on standard output.
void loc_get_error_str(uint32_t gevStatus, char* buffer, size_t size);
// The same name as a string, for log lines.
std::string gigeStatusName(uint32_t gevStatus);
// What a message channel event with this identifier means.
std::string gigeEventText(uint16_t eventId);
