// The description file: from device memory (directly or through the manifest table) or a host file, unzipped
// when packed, optionally saved beside the program.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevXmlUrl.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zv::gige;

namespace {

// File buffers get this many zero bytes beyond the content, so the text is always followed by a
// terminator.
constexpr uint32_t kFileSlack = 65536;

// Pointer and size are reset together; the size calls and GEVGetXmlFile treat xml_size == 0 as
// nothing fetched.
void freeBuffer(CAMERA_PARAM& cam)
{
    free(cam.xml_buffer);
    cam.xml_buffer = nullptr;
    cam.xml_size = 0;
}

// The URL register address: 0x0200, or the one the first manifest entry names.
uint32_t urlAddress(uint8_t camNr, uint32_t& address)
{
    // Without a manifest table, the fixed first URL register is used.
    address = bootstrap::FirstUrl;
    if (!gev::row(camNr).manifest_table)
        return 0;
    uint32_t header = 0;
    if (GEVReadRegister(camNr, bootstrap::ManifestHeader, 1, &header) != 0) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't read size of manifest table.\n");
        return gev::lib(GEV_STATUS_GET_MANIFEST_TABLE_ERROR);
    }
    const uint32_t entries = bootstrap::manifestEntryCount(header);
    set_error_string(camNr, GEV_LOG_INFO, "[I] Manifest table number of entries: %d\n", entries);
    // An empty table keeps the fixed address.
    if (entries == 0)
        return 0;
    uint32_t entry[2] = {};
    uint32_t status = GEVReadRegister(camNr, bootstrap::ManifestEntry0, 2, entry);
    // When the camera rejects reading both entry words at once, they are read one at a time. The
    // || leaves status 0 or 1, which is only tested for non-zero.
    if (status != 0 && gev::low(status) == GEV_STATUS_INVALID_PARAMETER)  // no concatenation: one by one
        status = GEVReadRegister(camNr, bootstrap::ManifestEntry0, 1, &entry[0]) ||
                 GEVReadRegister(camNr, bootstrap::ManifestEntry0 + 4, 1, &entry[1]);
    if (status != 0) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't read manifest table.\n");
        return gev::lib(GEV_STATUS_GET_MANIFEST_TABLE_ERROR);
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] Manifest table schema version: %d.%d\n", (entry[0] >> 10) & 0x3F,
                     (entry[0] >> 4) & 0x3F);
    set_error_string(camNr, GEV_LOG_INFO, "[I] Manifest table xml version : % d. % d. % d\n", entry[0] >> 24,
                     (entry[0] >> 16) & 0xFF, entry[0] & 0xF);
    set_error_string(camNr, GEV_LOG_INFO, "[I] Manifest table url register address: %08X\n", entry[1]);
    // The second word of the first entry is the address of its URL.
    address = entry[1];
    return 0;
}

// Writes the fetched bytes, still packed if they came zipped, to DllPath plus the plain file name.
// Any failure is only logged and does not fail the fetch.
void saveCopy(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    const std::string name = gev::plainFileName(cam.xml_filename);
    if (name.empty()) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't create xml file.\n");
        return;
    }
    // Room for both arrays, the slash and a terminator.
    char path[sizeof cam.DllPath + sizeof cam.xml_filename + 2];
    snprintf(path, sizeof path, "%s/%s", cam.DllPath, name.c_str());
    set_error_string(camNr, GEV_LOG_INFO, "[I] Save xml file [%s].\n", path);
    FILE* f = fopen(path, "wb");
    if (f == nullptr) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't create xml file.\n");
        return;
    }
    if (fwrite(cam.xml_buffer, 1, cam.xml_size, f) != cam.xml_size)
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't write xml file.\n");
    fclose(f);
}

// Replaces the packed buffer with the first entry of the archive plus a trailing zero byte that
// xml_size does not count. On any failure the packed buffer stays in place.
uint32_t unzip(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    std::vector<uint8_t> bytes;
    const char* message = nullptr;
    if (!gev::unzipFirstEntry(cam.xml_buffer, cam.xml_size, bytes, message)) {
        set_error_string(camNr, GEV_LOG_ERROR, "%s", message);
        return gev::lib(GEV_STATUS_XML_ZIP_ERROR);
    }
    auto* unpacked = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    if (unpacked == nullptr)
        return gev::lib(GEV_STATUS_XML_ZIP_ERROR);
    memcpy(unpacked, bytes.data(), bytes.size());
    unpacked[bytes.size()] = 0;
    set_error_string(camNr, GEV_LOG_INFO, "[I] Successfully extracted file, size %lld\n",
                     static_cast<long long>(bytes.size()));
    freeBuffer(cam);
    cam.xml_buffer = unpacked;
    cam.xml_size = static_cast<uint32_t>(bytes.size());
    return 0;
}

} // namespace

extern "C" {

// Any earlier buffer is released first, so a failed read leaves no description.
uint32_t get_xml_file(uint8_t cam_nr, const char* path, char* type_tag)
{
    CAMERA_PARAM& cam = gev::row(cam_nr);
    freeBuffer(cam);
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return gev::lib(GEV_STATUS_XML_OPEN_ERROR);
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    // A size that cannot be read, exceeds kMaxDescriptionSize or cannot be rewound to fails before
    // any allocation.
    if (size < 0 || static_cast<unsigned long>(size) > gev::kMaxDescriptionSize || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return gev::lib(GEV_STATUS_XML_READ_ERROR);
    }
    cam.xml_buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(size) + kFileSlack, 1));
    if (cam.xml_buffer == nullptr) {
        fclose(f);
        return gev::lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
    }
    const size_t n = fread(cam.xml_buffer, 1, static_cast<size_t>(size), f);
    fclose(f);
    if (n != static_cast<size_t>(size)) {
        freeBuffer(cam);
        return gev::lib(GEV_STATUS_XML_READ_ERROR);
    }
    // A path containing ".zip" anywhere marks the content as packed. type_tag must hold 4 bytes
    // and otherwise keeps what the caller put there.
    if (strstr(path, ".zip") != nullptr)
        memcpy(type_tag, "zip", 4);
    // xml_filename keeps the full path, cut short when it does not fit.
    snprintf(cam.xml_filename, sizeof cam.xml_filename, "%s", path);
    cam.xml_size = static_cast<uint32_t>(size);
    return 0;
}

uint32_t get_xml_memory(uint8_t cam_nr, char* type_tag)
{
    CAMERA_PARAM& cam = gev::row(cam_nr);
    freeBuffer(cam);  // a fetch never hands out what an earlier one left
    uint32_t address = 0;
    uint32_t status = urlAddress(cam_nr, address);
    if (status != 0)
        return status;
    // One byte longer than the URL field and all zero, so the URL text is always terminated.
    char text[bootstrap::UrlSize + 1] = {};
    status = GEVReadMemory(cam_nr, address, bootstrap::UrlSize, text);
    if (status != 0) {
        if (gev::low(status) == GEV_STATUS_ACCESS_DENIED) {
            set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Can't get first url from memory.\n");
            return status;
        }
        // Any failure other than access denied on the first URL retries with the second one,
        // stored right after it.
        status = GEVReadMemory(cam_nr, address + bootstrap::UrlSize, bootstrap::UrlSize, text);
        if (status != 0) {
            if (gev::low(status) == GEV_STATUS_ACCESS_DENIED) {
                set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Can't get first url from memory.\n");
                return status;
            }
            set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Can't get url from memory.\n");
            return gev::lib(GEV_STATUS_GET_URL_ERROR);
        }
    }
    const gev::XmlUrl url = gev::parseXmlUrl(text, bootstrap::UrlSize);
    if (url.kind == gev::UrlKind::File) {
        // A file URL reads the named host file; any failure there is reported as a URL error.
        status = get_xml_file(cam_nr, url.fileName.c_str(), type_tag);
        if (status != 0 || cam.xml_buffer == nullptr || cam.xml_size == 0)
            return gev::lib(GEV_STATUS_GET_URL_ERROR);
        return 0;
    }
    if (url.kind != gev::UrlKind::Local) {
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Unable to parse first URL for \"local:\" format.\n");
        return gev::lib(GEV_STATUS_GET_URL_ERROR);
    }
    // A local URL without its separator returns success with no buffer, which GetXMLFile then
    // reports as a size error.
    if (!url.hasSeparator)
        return 0;
    memcpy(type_tag, url.typeTag, 4);
    snprintf(cam.xml_filename, sizeof cam.xml_filename, "%s", url.fileName.c_str());
    if (!url.fieldsValid || url.length == 0 || url.length > gev::kMaxDescriptionSize) {
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Unable to parse first URL for \"local:\" format.\n");
        return gev::lib(GEV_STATUS_GET_URL_ERROR);
    }
    set_error_string(cam_nr, GEV_LOG_INFO, "[I] XML-Name: %s, Address: 0x%08X, Length: %d\n", cam.xml_filename,
                     url.address, static_cast<int>(url.length));
    freeBuffer(cam);
    // Four zero bytes follow the content; xml_size counts only the content.
    cam.xml_buffer = static_cast<uint8_t*>(calloc(url.length + 4, 1));
    if (cam.xml_buffer == nullptr)
        return gev::lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
    cam.xml_size = url.length;
    if (GEVReadMemory(cam_nr, url.address, url.length, cam.xml_buffer) != 0) {
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Unable to read xml file from memory.\n");
        return gev::lib(GEV_STATUS_READ_XML_MEM_ERROR);
    }
    return 0;
}

uint32_t GetXMLFile(uint8_t cam_nr, const char* path)
{
    CAMERA_PARAM& cam = gev::row(cam_nr);
    char typeTag[4] = {};
    // A null path fetches from the device; typeTag starts zeroed so it is terminated even when no
    // fetch sets it.
    const uint32_t status = path != nullptr ? get_xml_file(cam_nr, path, typeTag) : get_xml_memory(cam_nr, typeTag);
    if (status != 0)
        return status;
    if (cam.xml_buffer == nullptr || cam.xml_size == 0) {
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Xml file size is 0.\n");
        freeBuffer(cam);
        return gev::lib(GEV_STATUS_XML_SIZE_ERROR);
    }
    // Only a device fetch is saved, and before unzipping, so the copy holds the bytes as the
    // device stored them.
    if (path == nullptr && cam.save_xml)
        saveCopy(cam);
    if (strstr(typeTag, "zip") != nullptr)
        return unzip(cam);
    return 0;
}

GEV_API uint32_t GEVGetXmlSize(uint8_t cam_nr, uint32_t* size)
{
    if (!gev::validCam(cam_nr) || size == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    // Always fetches anew, replacing any description already held.
    const uint32_t status = GetXMLFile(cam_nr, nullptr);
    *size = status == 0 ? gev::row(cam_nr).xml_size : 0;
    return status;
}

GEV_API uint32_t GEVGetXmlSizeEx(uint8_t cam_nr, uint32_t* size)
{
    if (!gev::validCam(cam_nr) || size == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    // A description already held is reused; only a missing one is fetched.
    if (cam.xml_size == 0) {
        const uint32_t status = GetXMLFile(cam_nr, nullptr);
        if (status != 0) {
            freeBuffer(cam);
            *size = 0;
            return status;
        }
    }
    *size = cam.xml_size;
    return 0;
}

// destination must hold xml_size bytes. That size comes from one of the size calls, which also do
// the fetch this call depends on.
GEV_API uint32_t GEVGetXmlFile(uint8_t cam_nr, uint8_t* destination)
{
    if (!gev::validCam(cam_nr) || destination == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    if (cam.xml_size == 0)
        return gev::lib(GEV_STATUS_XML_SIZE_ERROR);
    if (cam.xml_buffer == nullptr)
        return gev::lib(GEV_STATUS_READ_XML_MEM_ERROR);
    memcpy(destination, cam.xml_buffer, cam.xml_size);
    // The buffer is released after the copy, so a second call fails with a size error until a size
    // call fetches again.
    freeBuffer(cam);
    return 0;
}

} // extern "C"
