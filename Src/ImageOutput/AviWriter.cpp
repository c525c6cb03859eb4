/*
 * Writes AVI files holding one video stream of ready-made frames. AVI_open_output_file creates the
 * file and reserves a zeroed 2048-byte header area. AVI_set_video records the stream parameters
 * and writes a provisional header. AVI_write_frame appends each frame as a "00db" chunk at pos and
 * keeps its index entry in the in-memory idx array. AVI_close runs finishFile, which appends
 * "idx1", rewrites the header with the real counts and lengths, then truncates the file at pos;
 * pos, n_idx and error are the state that every call reads or updates.
 */
#include "ImageOutput/AviWriter.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The index array grows by this many entries per realloc, so it is reallocated once per 4096
// frames.
constexpr int64_t kIndexGrowth = 4096;
// Stream scale: the rate is stored as fps times this, so rate/scale gives fps to a millionth of a
// frame, e.g. 25 fps is 25000000/1000000.
constexpr uint32_t kRateScale = 1000000;
// Main-header flags: has index, must use index, interleaved.
constexpr uint32_t kFlagHasIndex = 0x10;
constexpr uint32_t kFlagMustUseIndex = 0x20;
constexpr uint32_t kFlagInterleaved = 0x100;
// Index-entry flag that marks a key frame.
constexpr uint32_t kKeyFrame = 0x10;
constexpr int64_t kMoviListStart = 2044; // the "movi" tag; its list length counts from here
// Stands in for both the RIFF and the movi lengths until close writes the real values: the size
// limit less the offset the movi length counts from.
constexpr uint32_t kProvisionalLength = static_cast<uint32_t>(AVI_MAX_FILE_SIZE - kMoviListStart);

using Header = std::array<unsigned char, AVI_HEADER_BYTES>;

// Little-endian whatever the host order, low byte first: 56 gives 38 00 00 00.
void putU32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void putU16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Copies exactly four bytes and no terminator, so tag must have at least four characters.
void putTag(unsigned char* p, const char* tag)
{
    std::memcpy(p, tag, 4);
}

// fps to a 32-bit field, saturating: a huge or non-numeric rate must not become undefined behaviour.
uint32_t clampToU32(double v)
{
    // Also catches NaN, since every comparison with NaN is false; zero and negatives give 0 too.
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 4294967295.0) {
        return 0xFFFFFFFFu;
    }
    // Truncates, so callers add 0.5 first to round to nearest.
    return static_cast<uint32_t>(v);
}

// 25 fps gives 1000000 / 25 + 0.5 = 40000.5, stored as 40000; rates below 0.001 give 0.
uint32_t microSecondsPerFrame(double fps)
{
    return fps >= 0.001 ? clampToU32(1000000.0 / fps + 0.5) : 0;
}

// 29.97 fps gives 29970000.5, stored as 29970000; above about 4294 fps the value saturates.
uint32_t frameRate(double fps)
{
    return fps >= 0.001 ? clampToU32(fps * kRateScale + 0.5) : 0;
}

// The "RIFF"/"hdrl" part up to offset 212, shared by the provisional and the final header.
void putStreamHeaders(const avi_t* avi, Header& h, uint32_t riffLength, uint32_t flags, uint32_t frames)
{
    const uint32_t width = static_cast<uint32_t>(avi->width);
    const uint32_t height = static_cast<uint32_t>(avi->height);
    unsigned char* p = h.data();
    putTag(p + 0, "RIFF");
    putU32(p + 4, riffLength);
    putTag(p + 8, "AVI ");
    putTag(p + 12, "LIST");
    // The hdrl list runs from its "hdrl" tag at 20 to 212, hence 192.
    putU32(p + 16, 192);
    putTag(p + 20, "hdrl");
    putTag(p + 24, "avih");
    putU32(p + 28, 56);
    putU32(p + 32, microSecondsPerFrame(avi->fps));
    putU32(p + 44, flags);
    putU32(p + 48, frames);
    // Stream count; 64 and 68 are the frame width and height.
    putU32(p + 56, 1);
    putU32(p + 64, width);
    putU32(p + 68, height);
    putTag(p + 88, "LIST");
    // The strl list runs from 96 to 212, hence 116.
    putU32(p + 92, 116);
    putTag(p + 96, "strl");
    putTag(p + 100, "strh");
    putU32(p + 104, 56);
    putTag(p + 108, "vids");
    std::memcpy(p + 112, avi->compressor, 4);
    putU32(p + 128, kRateScale);
    putU32(p + 132, frameRate(avi->fps));
    putU32(p + 140, frames);
    // Quality -1 asks for the default.
    putU32(p + 148, 0xFFFFFFFFu);
    putTag(p + 164, "strf");
    putU32(p + 168, 40);
    // BITMAPINFOHEADER at 172..212: size, width, height, one plane, 24 bits, the FOURCC as
    // compression, then the image size.
    putU32(p + 172, 40);
    putU32(p + 176, width);
    putU32(p + 180, height);
    putU16(p + 184, 1);
    putU16(p + 186, 24);
    std::memcpy(p + 188, avi->compressor, 4);
    putU32(p + 192, width * height * 3);
}

// The 12-byte LIST header at 2036 ends exactly at 2048, so the first frame chunk starts right
// after the header area.
void putMoviList(Header& h, uint32_t moviLength)
{
    putTag(h.data() + 2036, "LIST");
    putU32(h.data() + 2040, moviLength);
    putTag(h.data() + 2044, "movi");
}

Header provisionalHeader(const avi_t* avi)
{
    Header h{};
    // Claims an index and zero frames; finalHeader replaces all of it on close.
    putStreamHeaders(avi, h, kProvisionalLength, kFlagInterleaved | kFlagHasIndex, 0);
    putTag(h.data() + 212, "JUNK");
    // A JUNK chunk whose 8-byte head sits at 212 and whose 1816 data bytes fill the gap up to the
    // movi LIST at 2036.
    putU32(h.data() + 216, 2036 - 220);
    putMoviList(h, kProvisionalLength);
    return h;
}

Header finalHeader(const avi_t* avi, bool indexWritten, int64_t moviEnd)
{
    uint32_t flags = kFlagInterleaved;
    if (indexWritten) {
        flags |= kFlagHasIndex;
    }
    if (avi->must_use_index) {
        flags |= kFlagMustUseIndex;
    }
    Header h{};
    // RIFF length excludes its own 8-byte tag and length; pos is the end of the file, idx1
    // included.
    putStreamHeaders(avi, h, static_cast<uint32_t>(avi->pos - 8), flags, static_cast<uint32_t>(avi->video_frames));
    unsigned char* p = h.data();
    // INFO list: "INFO" plus an ISFT chunk of 8 + 64 bytes makes 76, ending at 296; the ISFT text
    // is left all zero.
    putTag(p + 212, "LIST");
    putU32(p + 216, 76);
    putTag(p + 220, "INFO");
    putTag(p + 224, "ISFT");
    putU32(p + 228, 64);
    putTag(p + 296, "JUNK");
    // JUNK from 296: 8 + 1732 reaches 2036, where the movi list starts.
    putU32(p + 300, 1732);
    // moviEnd is taken before idx1, so the movi length covers the frame chunks only.
    putMoviList(h, static_cast<uint32_t>(moviEnd - kMoviListStart));
    return h;
}

// Writes all bytes at the offset, retrying partial writes and interrupted calls.
bool writeAllAt(int fd, const void* data, size_t length, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = pwrite(fd, p, length, offset);
        // pwrite writes at offset without moving the file position, so an interrupted call can
        // simply be repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write also counts as failure, so the loop cannot spin forever.
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Appends one chunk (tag, length, data, a pad byte for odd lengths) at pos and advances pos.
bool appendChunk(avi_t* avi, const char* tag, const void* data, uint32_t length)
{
    unsigned char head[8];
    putTag(head, tag);
    putU32(head + 4, length);
    const unsigned char pad = 0;
    // pos advances only if all parts were written, so after a failure the next chunk overwrites
    // the partial bytes. A 1001-byte frame moves pos by 8 + 1001 + 1 = 1010.
    const bool ok = writeAllAt(avi->fd, head, sizeof head, avi->pos) &&
                    (length == 0 || writeAllAt(avi->fd, data, length, avi->pos + 8)) &&
                    ((length & 1u) == 0 || writeAllAt(avi->fd, &pad, 1, avi->pos + 8 + length));
    if (ok) {
        avi->pos += 8 + length + (length & 1u);
    }
    return ok;
}

bool addIndexEntry(avi_t* avi, uint32_t flags, int64_t offset, uint32_t length)
{
    // When realloc fails, the old array stays valid and keeps its entries.
    if (avi->n_idx >= avi->max_idx) {
        const int64_t grown = avi->max_idx + kIndexGrowth;
        void* p = std::realloc(avi->idx, static_cast<size_t>(grown) * sizeof(avi_index_entry));
        if (p == nullptr) {
            return false;
        }
        avi->idx = static_cast<avi_index_entry*>(p);
        avi->max_idx = grown;
    }
    avi_index_entry& e = avi->idx[avi->n_idx++];
    std::memcpy(e.tag, "00db", 4);
    e.flags = flags;
    // Absolute file position of the chunk header; the size limit keeps it below 2^31.
    e.offset = static_cast<uint32_t>(offset);
    e.length = length;
    return true;
}

// The index as it goes into the file: little-endian 16-byte entries.
bool writeIndex(avi_t* avi)
{
    const size_t bytes = static_cast<size_t>(avi->n_idx) * 16;
    // malloc(1) for an empty index, so nullptr means only failure; zero entries still give an
    // empty idx1 chunk.
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (buf == nullptr) {
        return false;
    }
    for (int64_t i = 0; i < avi->n_idx; ++i) {
        unsigned char* p = buf + i * 16;
        std::memcpy(p, avi->idx[i].tag, 4);
        putU32(p + 4, avi->idx[i].flags);
        putU32(p + 8, avi->idx[i].offset);
        putU32(p + 12, avi->idx[i].length);
    }
    const bool ok = appendChunk(avi, "idx1", buf, static_cast<uint32_t>(bytes));
    std::free(buf);
    return ok;
}

int finishFile(avi_t* avi)
{
    const int64_t moviEnd = avi->pos;
    // Also moves pos past idx1, which the RIFF length and the truncation then use.
    const bool indexWritten = writeIndex(avi);
    // A failed index doesn't stop the header rewrite; the file is finished without the has-index
    // flag.
    if (!indexWritten) {
        avi->error = AVI_ERR_WRITE_INDEX;
    }
    const Header h = finalHeader(avi, indexWritten, moviEnd);
    // open() has no O_TRUNC, so ftruncate removes whatever a longer earlier file left beyond pos.
    if (!writeAllAt(avi->fd, h.data(), h.size(), 0) || ftruncate(avi->fd, avi->pos) != 0) {
        avi->error = AVI_ERR_CLOSE;
        return -1;
    }
    // -1 with AVI_ERR_WRITE_INDEX even though the header was written.
    return indexWritten ? 0 : -1;
}

// Indexed by the AVI_ERR_* codes, in the same order from 0 to 14.
const char* const kErrorTexts[] = {
    "avilib - No Error",
    "avilib - AVI file size limit reached",
    "avilib - Error opening AVI file",
    "avilib - Error reading from AVI file",
    "avilib - Error writing to AVI file",
    "avilib - Error writing index (file may still be useable)",
    "avilib - Error closing AVI file",
    "avilib - Operation (read/write) not permitted",
    "avilib - Out of memory (malloc failed)",
    "avilib - Not an AVI file",
    "avilib - AVI file has no header list (corrupted?)",
    "avilib - AVI file has no MOVI list (corrupted?)",
    "avilib - AVI file has no video data",
    "avilib - operation needs an index",
    "avilib - Unkown Error",
};

} // namespace

extern "C" {

avi_t* AVI_open_output_file(const char* filename)
{
    // calloc leaves idx null and every count, pos and error at zero.
    avi_t* avi = static_cast<avi_t*>(std::calloc(1, sizeof(avi_t)));
    if (avi == nullptr) {
        return nullptr;
    }
    // open() applies the process umask to 0644 itself; changing the umask to read it would race with other
    // threads creating files.
    avi->fd = open(filename, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (avi->fd < 0) {
        std::free(avi);
        return nullptr;
    }
    // Reserves the header area so that pos, and the first frame, start at 2048.
    const Header zeros{};
    if (!writeAllAt(avi->fd, zeros.data(), zeros.size(), 0)) {
        close(avi->fd);
        std::free(avi);
        return nullptr;
    }
    avi->pos = AVI_HEADER_BYTES;
    avi->mode = AVI_MODE_WRITE;
    return avi;
}

void AVI_set_video(avi_t* avi, int width, int height, double fps, const char* compressor)
{
    // Silently ignored for a null or read-mode object.
    if (avi == nullptr || avi->mode != AVI_MODE_WRITE) {
        return;
    }
    avi->width = width;
    avi->height = height;
    avi->fps = fps;
    std::memset(avi->compressor, 0, sizeof avi->compressor);
    // A null compressor or one starting with "RGB" leaves the FOURCC all zero, which BMP headers
    // read as uncompressed.
    if (compressor != nullptr && std::strncmp(compressor, "RGB", 3) != 0) {
        // A FOURCC, not a string: up to four characters, no terminator.
        for (size_t i = 0; i < sizeof avi->compressor && compressor[i] != '\0'; ++i) {
            avi->compressor[i] = compressor[i];
        }
    }
    // A failed write is only recorded in error; the caller sees it through AVI_strerror.
    const Header h = provisionalHeader(avi);
    if (!writeAllAt(avi->fd, h.data(), h.size(), 0)) {
        avi->error = AVI_ERR_WRITE;
    }
}

int AVI_write_frame(avi_t* avi, const char* data, long bytes, int keyframe)
{
    if (avi->mode != AVI_MODE_WRITE) {
        avi->error = AVI_ERR_NOT_PERM;
        return -1;
    }
    // Keeps room for the index written on close: 16 bytes per entry so far plus 32. With pos
    // 1000000, 100 entries and a 50000-byte frame the check is 1051632 against the limit.
    if (bytes < 0 || avi->pos + bytes + 16 * avi->n_idx + 32 > AVI_MAX_FILE_SIZE) {
        avi->error = AVI_ERR_SIZELIM;
        return -1;
    }
    const uint32_t length = static_cast<uint32_t>(bytes);
    // The entry is added before the write and removed again below if the write fails.
    if (!addIndexEntry(avi, keyframe ? kKeyFrame : 0, avi->pos, length)) {
        avi->error = AVI_ERR_NO_MEM;
        return -1;
    }
    if (avi->max_len < bytes) {
        avi->max_len = bytes;
    }
    const int64_t chunkPos = avi->pos;
    if (!appendChunk(avi, "00db", data, length)) {
        --avi->n_idx;
        avi->error = AVI_ERR_WRITE;
        return -1;
    }
    ++avi->video_frames;
    // Position of this frame's chunk header, not of its data.
    avi->last_pos = chunkPos;
    avi->last_len = bytes;
    return 0;
}

int64_t AVI_bytes_remain(const avi_t* avi)
{
    if (avi->mode == AVI_MODE_READ) {
        return 0;
    }
    // Subtracts the idx1 chunk header and the index entries held so far from the room left.
    return AVI_MAX_FILE_SIZE - 8 - avi->pos - 16 * avi->n_idx;
}

int64_t AVI_bytes_written(const avi_t* avi)
{
    // Size the file would have if closed now: frames, index entries and the idx1 header.
    return avi->pos + 16 * avi->n_idx + 8;
}

int AVI_close(avi_t* avi)
{
    if (avi == nullptr) {
        return -1;
    }
    int result = 0;
    if (avi->mode == AVI_MODE_WRITE) {
        result = finishFile(avi);
    }
    // The descriptor and memory are released even when finishing failed; avi is invalid afterwards
    // either way.
    close(avi->fd);
    std::free(avi->idx);
    std::free(avi);
    return result;
}

const char* AVI_strerror(const avi_t* avi)
{
    // Per thread, so that writers of different recordings can report at the same time.
    static thread_local char text[4096];
    // A null object reports no error; codes outside 0..14 report the unknown-error text.
    int code = avi == nullptr ? AVI_ERR_NO_ERROR : avi->error;
    if (code < 0 || code > AVI_ERR_UNKNOWN) {
        code = AVI_ERR_UNKNOWN;
    }
    // Open, read, write, index and close errors get the system text for errno as it is at this
    // call, so only right after the failing call is it the matching one.
    if (code >= AVI_ERR_OPEN && code <= AVI_ERR_CLOSE) {
        const int savedErrno = errno;
        char sys[256];
        // The GNU form returns a pointer that may point to sys or to a static string, so its
        // result is what gets printed.
        const char* sysText = strerror_r(savedErrno, sys, sizeof sys);
        std::snprintf(text, sizeof text, "%s - %s", kErrorTexts[code], sysText);
        // The text stays valid until the next call on the same thread.
        return text;
    }
    return kErrorTexts[code];
}

int32_t AVI_max_size(void)
{
    return static_cast<int32_t>(AVI_MAX_FILE_SIZE);
}

} // extern "C"
