#pragma once
// Test packets fired through SCPS0: a GVSP datagram with block id 0 whose data follows a 16-bit LFSR that starts
// at 0xFFFF; each byte is the register's low 8 bits, then the register shifts right and takes 0x8016 when the bit
// shifted out was 1.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zv::gige {

class TestPacketLfsr {
public:
    uint8_t next()
    {
        const uint8_t byte = static_cast<uint8_t>(m_state);
        m_state = static_cast<uint16_t>((m_state >> 1) ^ ((m_state & 1) ? 0x8016 : 0));
        return byte;
    }

    void fill(std::span<uint8_t> out)
    {
        for (auto& b : out)
            b = next();
    }

    // Number of bytes that differ from the sequence; the first difference goes to firstError (0-based).
    size_t countErrors(std::span<const uint8_t> data, size_t* firstError = nullptr)
    {
        size_t errors = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] != next()) {
                if (errors == 0 && firstError)
                    *firstError = i;
                ++errors;
            }
        }
        return errors;
    }

private:
    uint16_t m_state = 0xFFFF;
};

} // namespace zv::gige
