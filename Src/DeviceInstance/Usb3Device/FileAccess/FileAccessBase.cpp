/*
 * Reads a host file whole and hands it to the virtual sendData, which returns false here, so send
 * fails unless a subclass overrides it. send resets the total and last reported size before
 * sendData runs, and reportProgress depends on that. Progress reports are clamped and passed to
 * the registered callback through a gate, and send checks the same gate to refuse being called
 * from inside a report.
 */
#include "DeviceInstance/Usb3Device/FileAccess/FileAccessBase.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
} // namespace

uint32_t FileAccessBase::send(const ZV_FILE_ACCESS* access)
{
    if (!access || !access->pLocalFilePath || !access->pDevFileName)
        return ZV_E_UNKNOWN;
    if (m_progressGate.insideOnThisThread())
        return ZV_E_CALLORDER; // a transfer inside its own progress report would wait for itself
    // Taken after the gate check, so a send from inside a progress callback returns at once
    // instead of blocking on this mutex.
    std::lock_guard<std::mutex> transfer(m_sendMutex);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(access->pLocalFilePath, "rb"));
    if (!file)
        return ZV_E_UNKNOWN;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return ZV_E_UNKNOWN;
    const long size = std::ftell(file.get());
    // The packets count the length in 32 bits.
    if (size < 0 || static_cast<unsigned long>(size) > std::numeric_limits<uint32_t>::max())
        return ZV_E_UNKNOWN;
    std::rewind(file.get());
    // Set before sendData so every reportProgress of this transfer clamps against this file's
    // size, starting from zero.
    m_totalSize = size;
    m_lastReported = 0;
    // Zero-filled and one byte longer than the file, so an empty file still gets a one-byte
    // buffer.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1]());
    if (!buffer)
        return ZV_E_RESOURCE;
    // An empty file skips the read and reaches sendData with length 0.
    if (size > 0 && std::fread(buffer.get(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size))
        return ZV_E_UNKNOWN;
    // Closed before the transfer, so the host file is not held open while packets go out.
    file.reset();
    return sendData(access->pDevFileName, buffer.get(), static_cast<unsigned>(size)) ? ZV_OK : ZV_E_UNKNOWN;
}

uint32_t FileAccessBase::read(const ZV_FILE_ACCESS* /*access*/)
{
    return ZV_E_UNKNOWN;
}

uint32_t FileAccessBase::registerProgressCb(ZV_FILE_ACCESS_PROGRESS_CALLBACK callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_cbMutex);
    m_progressCb = callback;
    m_progressUser = user;
    return ZV_OK;
}

// Base behaviour: every send ends in ZV_E_UNKNOWN after the file was read.
bool FileAccessBase::sendData(const char*, void*, unsigned)
{
    return false;
}

bool FileAccessBase::readData(const char*, void*, unsigned)
{
    return false;
}

void FileAccessBase::reportProgress(int64_t completed)
{
    // Example with a total of 1000 and a last report of 400: completed 300 gives 400 and 1500
    // gives 1000.
    m_lastReported = std::clamp(completed, m_lastReported, m_totalSize);
    ZV_FILE_ACCESS_PROGRESS_CALLBACK callback = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        callback = m_progressCb;
        user = m_progressUser;
    }
    if (!callback)
        return;
    ZV_FILE_ACCESS_PROGRESS progress{m_lastReported, m_totalSize};
    // The gate marks this thread as inside the callback, which send checks and waitProgressIdle
    // waits on.
    m_progressGate.run([&] { callback(&progress, user); });
}
