#pragma once
// Sends a host file to the camera through the device's control protocol, reporting progress to the application.
// The base reads the file; a transport's subclass packs and sends it (sendData). Reading a file from the camera is
// not offered.

#include <cstdint>
#include <mutex>

#include "zvcam/ZvCamApi.h"
#include "Tools/CallbackGate.h"

class ProtocolBase;

class FileAccessBase {
public:
    explicit FileAccessBase(ProtocolBase* protocol) : m_cpl(protocol) {}
    FileAccessBase(const FileAccessBase&) = delete;
    FileAccessBase& operator=(const FileAccessBase&) = delete;
    virtual ~FileAccessBase() = default;

    // Reads the host file and sends it; ZV_E_UNKNOWN for a missing field, an unreadable file or a failed transfer.
    // Transfers run one at a time; one started from this object's own progress callback gets ZV_E_CALLORDER.
    // Runs without the handle's lock, so that the progress callback may use its handle.
    uint32_t send(const ZV_FILE_ACCESS* access);
    // Always ZV_E_UNKNOWN; touches no file.
    uint32_t read(const ZV_FILE_ACCESS* access);
    // Replaces the callback and its user pointer (a null callback stops the reports); 0.
    uint32_t registerProgressCb(ZV_FILE_ACCESS_PROGRESS_CALLBACK callback, void* user);
    // Waits until the progress callback runs on no other thread.
    void waitProgressIdle() { m_progressGate.waitIdle(); }
    bool callbackRunsOnThisThread() const { return m_progressGate.insideOnThisThread(); }

protected:
    virtual bool sendData(const char* fileName, void* data, unsigned length);
    virtual bool readData(const char* fileName, void* data, unsigned length);
    // Reports completed of the total size; never above the total and never below the previous report.
    void reportProgress(int64_t completed);

    ProtocolBase* m_cpl;
    int64_t m_totalSize = 0;

private:
    std::mutex m_sendMutex; // one transfer at a time
    std::mutex m_cbMutex;   // the callback and its user pointer
    void* m_progressUser = nullptr;
    ZV_FILE_ACCESS_PROGRESS_CALLBACK m_progressCb = nullptr;
    int64_t m_lastReported = 0;
    CallbackGate m_progressGate;
};

// GigE cameras have no file transfer: a write ends in ZV_E_UNKNOWN after the host file was read.
class GigeFileAccess : public FileAccessBase {
public:
    using FileAccessBase::FileAccessBase;
};
