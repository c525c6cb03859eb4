/*
 * Reads the RIFF structure of an AVI file with bounded random-access reads. readAvi checks the
 * RIFF and AVI tags and walks the top-level chunks. It takes the frame count and size from the
 * avih chunk of the hdrl list and counts the video chunks in the movi list. A read past the end of
 * the file just fails, so a short file yields whatever was gathered before that point, with valid
 * left false if no main header was read.
 */
#include "AviFile.h"

#include <cstring>
#include <fstream>

namespace zvcam {

namespace {

struct ChunkHeader {
    char id[4];
    uint32_t length;
};

// Little-endian, as RIFF stores it: the bytes 01 02 00 00 give 0x201 = 513.
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class RiffReader {
public:
    // Opened at the end so that tellg gives the file size; a file that failed to open has size 0,
    // which makes every read fail.
    explicit RiffReader(const std::string& path) : m_in(path, std::ios::binary | std::ios::ate)
    {
        m_size = m_in ? static_cast<uint64_t>(m_in.tellg()) : 0;
    }
    uint64_t size() const { return m_size; }

    bool read(uint64_t offset, void* out, size_t length)
    {
        if (offset + length > m_size)
            return false;
        m_in.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(m_in.read(static_cast<char*>(out), static_cast<std::streamsize>(length)));
    }

    bool chunk(uint64_t offset, ChunkHeader& header)
    {
        unsigned char raw[8];
        if (!read(offset, raw, sizeof raw))
            return false;
        std::memcpy(header.id, raw, 4);
        header.length = le32(raw + 4);
        return true;
    }

    bool tag(uint64_t offset, const char* expected)
    {
        char id[4];
        return read(offset, id, 4) && std::memcmp(id, expected, 4) == 0;
    }

private:
    std::ifstream m_in;
    uint64_t m_size = 0;
};

// Chunks are padded to an even length: a 5-byte chunk takes 6 bytes before the next header.
uint64_t padded(uint32_t length)
{
    return uint64_t(length) + (length & 1u);
}

void readMainHeader(RiffReader& riff, uint64_t hdrl, uint64_t end, AviContents& avi)
{
    ChunkHeader h{};
    // The avih chunk must come first in the hdrl list, and its 40 bytes must lie inside the list;
    // otherwise avi stays invalid.
    if (!riff.chunk(hdrl, h) || std::memcmp(h.id, "avih", 4) != 0 || h.length < 40 || hdrl + 8 + 40 > end)
        return;
    unsigned char data[40];
    if (!riff.read(hdrl + 8, data, sizeof data))
        return;
    avi.totalFrames = le32(data + 16);
    avi.width = le32(data + 32);
    avi.height = le32(data + 36);
    avi.valid = true;
}

// Walks the chunks after the "movi" tag up to the end of the file, not up to the list length: while a recording
// runs, the list length in the file is provisional.
uint64_t countFrameChunks(RiffReader& riff, uint64_t offset)
{
    uint64_t frames = 0;
    ChunkHeader h{};
    while (riff.chunk(offset, h)) {
        const uint64_t end = offset + 8 + h.length;
        // A chunk whose declared length runs past the current file end is still being written, so
        // it is not counted.
        if (std::memcmp(h.id, "idx1", 4) == 0 || end > riff.size())
            break;
        // Video chunk ids end in db or dc, as in 00dc; other chunks, such as 01wb, are skipped.
        if (h.id[2] == 'd' && (h.id[3] == 'b' || h.id[3] == 'c'))
            ++frames;
        offset += 8 + padded(h.length);
    }
    return frames;
}

} // namespace

// The walk starts after the 12 bytes of RIFF header and form type and looks only into LIST chunks;
// it stops at movi, so no chunk after that list is visited.
AviContents readAvi(const std::string& path)
{
    AviContents avi;
    RiffReader riff(path);
    if (!riff.tag(0, "RIFF") || !riff.tag(8, "AVI "))
        return avi;
    uint64_t offset = 12;
    ChunkHeader h{};
    while (riff.chunk(offset, h)) {
        if (std::memcmp(h.id, "LIST", 4) == 0 && riff.tag(offset + 8, "hdrl"))
            readMainHeader(riff, offset + 12, offset + 8 + h.length, avi);
        if (std::memcmp(h.id, "LIST", 4) == 0 && riff.tag(offset + 8, "movi")) {
            avi.frameChunks = countFrameChunks(riff, offset + 12);
            break;
        }
        offset += 8 + padded(h.length);
    }
    return avi;
}

} // namespace zvcam
