/*
 * Reads register nodes out of a GenICam XML text with pugixml and packs a description into an
 * in-memory zip with libzip. Only direct children of the root element that have a literal Address
 * and Length become nodes. zipDescription writes the archive into a growable memory source, then
 * reopens that same source to copy the bytes out.
 */
#include "Description.h"

#include <pugixml.hpp>
#include <zip.h>

#include <cstdlib>
#include <stdexcept>

namespace zvsim {

namespace {

uint32_t parseNumber(const char* text)
{
    // Base 0 accepts "0x" hex, leading-zero octal and decimal. Unparsable text yields 0, and the
    // result is truncated to 32 bits.
    return static_cast<uint32_t>(std::strtoull(text, nullptr, 0));
}

Access parseAccess(const char* text)
{
    const std::string s = text;
    if (s == "RO")
        return Access::ReadOnly;
    if (s == "WO")
        return Access::WriteOnly;
    // Any other text, including "RW", counts as read-write.
    return Access::ReadWrite;
}

// Keeps a libzip source alive until it is handed over or the scope ends.
struct ZipSourceGuard {
    zip_source_t* src;
    // If zip_open_from_source fails, libzip leaves the source alone and this frees it. After
    // zip_source_keep adds a reference, this releases the one that remains once the archive is
    // closed.
    ~ZipSourceGuard()
    {
        if (src)
            zip_source_free(src);
    }
};

} // namespace

std::vector<RegisterNode> parseRegisterNodes(const std::string& xml)
{
    pugi::xml_document doc;
    auto result = doc.load_buffer(xml.data(), xml.size());
    if (!result)
        throw std::runtime_error(std::string("description is not well-formed: ") + result.description());
    std::vector<RegisterNode> nodes;
    // Nodes come out grouped by kind in this order, not in document order.
    for (const char* kind : {"IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register"}) {
        for (auto n : doc.document_element().children(kind)) {
            auto address = n.child("Address");
            auto length = n.child("Length");
            if (!address || !length)
                continue;  // computed addresses are not part of the simulator's table
            RegisterNode r;
            r.name = n.attribute("Name").value();
            r.address = parseNumber(address.text().get());
            r.length = parseNumber(length.text().get());
            if (auto a = n.child("AccessMode"))
                r.access = parseAccess(a.text().get());
            nodes.push_back(std::move(r));
        }
    }
    return nodes;
}

std::optional<RegisterNode> findNode(const std::vector<RegisterNode>& nodes, const std::string& name)
{
    // Linear search in which the first node with the name wins.
    for (const auto& n : nodes)
        if (n.name == name)
            return n;
    return std::nullopt;
}

std::vector<uint8_t> zipDescription(const std::string& entryName, const std::string& xml)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty growable buffer that becomes the archive's destination.
    ZipSourceGuard archiveSource{zip_source_buffer_create(nullptr, 0, 0, &error)};
    if (!archiveSource.src)
        throw std::runtime_error("zip: cannot create buffer");
    zip_t* archive = zip_open_from_source(archiveSource.src, ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip: cannot open archive");
    zip_source_keep(archiveSource.src);  // the archive's close must not free the buffer we read afterwards
    zip_source_t* entry = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    if (!entry || zip_file_add(archive, entryName.c_str(), entry, ZIP_FL_ENC_UTF_8) < 0) {
        if (entry)
            zip_source_free(entry);
        zip_discard(archive);
        throw std::runtime_error("zip: cannot add entry");
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        throw std::runtime_error("zip: cannot write archive");
    }
    std::vector<uint8_t> bytes;
    zip_stat_t st;
    // After the close, the buffer source holds the finished archive: stat gives its size and read
    // copies all of it.
    if (zip_source_stat(archiveSource.src, &st) != 0 || zip_source_open(archiveSource.src) != 0)
        throw std::runtime_error("zip: cannot read archive back");
    bytes.resize(st.size);
    const zip_int64_t n = zip_source_read(archiveSource.src, bytes.data(), bytes.size());
    zip_source_close(archiveSource.src);
    if (n != static_cast<zip_int64_t>(bytes.size()))
        throw std::runtime_error("zip: short read");
    return bytes;
}

} // namespace zvsim
