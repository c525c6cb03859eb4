/*
 * Runs a capture thread that owns a fixed set of slots, each a libusb bulk IN transfer with its
 * own buffer, and keeps them submitted while the run flag is set. Completions arrive through the
 * static callback on libusb's event thread. They push the received bytes to the pipeline and then,
 * under the mutex, clear the slot's in-flight mark and resubmit only after a completed or
 * timed-out status. The capture thread wakes each tick to clear a stall and resubmit idle slots.
 * On stop it cancels and waits for the in-flight count to reach zero before freeing.
 */
#include "DeviceInstance/Usb3Device/Stream/BulkCapture.h"

#include <chrono>
#include <new>
#include <string>

#include <libusb.h>
#include <spdlog/spdlog.h>

#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"

namespace zv::usb3 {

void BulkCapture::start(libusb_device_handle* handle, size_t transferBytes, const UsbfsLimit& limit)
{
    // Joins any previous capture thread first, so a second start never leaves two threads working
    // on the same slots.
    stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handle = handle;
    m_transferBytes = transferBytes;
    m_limit = limit;
    m_submitFailureLogged = false;
    m_run = true;
    m_stall = false;
    // The thread starts while the mutex is held; capture() blocks on that mutex until start
    // returns, so it sees every field set above.
    m_thread = std::thread(&BulkCapture::capture, this);
}

void BulkCapture::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_run = false;
    }
    m_cond.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool BulkCapture::submitLocked(Slot& slot)
{
    libusb_fill_bulk_transfer(slot.transfer, m_handle, control::StreamEndpoint, slot.buffer.get(),
                              static_cast<int>(m_transferBytes), &BulkCapture::xferCallback, this,
                              control::BulkTimeoutMs);
    const int rc = libusb_submit_transfer(slot.transfer);
    if (rc != 0) {
        // Without this line the only symptom is frames that never come.
        if (!m_submitFailureLogged) {
            // The flag is set under the mutex, so there is one report per start even though both
            // the capture thread and callbacks submit.
            m_submitFailureLogged = true;
            spdlog::error("func:{}, libusb_submit_transfer of {} bytes failed: {} ({} transfers in flight); usbfs "
                          "memory limit {} ({}{}): raise it, e.g. 'echo 0 > {}' (0: no limit) or "
                          "usbcore.usbfs_memory_mb=0 on the kernel command line, or use fewer transfer units",
                          "BulkCapture::submit", m_transferBytes, libusb_error_name(rc), m_inFlight,
                          m_limit.megabytes ? std::to_string(m_limit.megabytes) + " MiB" : std::string("none"),
                          m_limit.path, m_limit.read ? "" : ", not readable: kernel default assumed",
                          kUsbfsMemoryPath);
        }
        return false;
    }
    // Counted only after a successful submit, so m_inFlight equals the number of callbacks still
    // to come.
    slot.inFlight = true;
    ++m_inFlight;
    return true;
}

void BulkCapture::capture()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_slots.clear();
    m_slots.resize(control::TransfersInFlight);
    for (Slot& slot : m_slots) {
        // A slot whose buffer or transfer cannot be had keeps a null transfer and is skipped by
        // every later loop.
        slot.buffer.reset(new (std::nothrow) uint8_t[m_transferBytes]);
        slot.transfer = slot.buffer ? libusb_alloc_transfer(0) : nullptr;
        if (slot.transfer)
            submitLocked(slot);
    }
    while (m_run) {
        m_cond.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return !m_run; });
        if (!m_run)
            break;
        if (m_stall) {
            m_stall = false;
            // libusb_clear_halt is a synchronous control request; the lock is dropped so
            // completions, which take this mutex, are not held up meanwhile.
            lock.unlock();
            libusb_clear_halt(m_handle, control::StreamEndpoint);
            lock.lock();
        }
        // Transfers that ended in an error are tried again at this pace, never from their callback.
        for (Slot& slot : m_slots)
            if (slot.transfer && !slot.inFlight && m_run)
                submitLocked(slot);
    }
    // Cancelling only begins the end of a transfer; each one still reaches completed, which
    // decrements m_inFlight and notifies at zero.
    for (Slot& slot : m_slots)
        if (slot.inFlight)
            libusb_cancel_transfer(slot.transfer);
    // The callbacks come on the event thread; the buffers may go only when every one has run.
    while (m_inFlight > 0) {
        // Waits in 5-second steps, logging each step that ends with transfers outstanding, and
        // never gives up.
        if (!m_cond.wait_for(lock, std::chrono::seconds(5), [this] { return m_inFlight == 0; }))
            spdlog::warn("func:{}, still waiting for {} cancelled transfers", "BulkCapture::capture", m_inFlight);
    }
    for (Slot& slot : m_slots)
        if (slot.transfer)
            libusb_free_transfer(slot.transfer);
    m_slots.clear();
}

void BulkCapture::xferCallback(libusb_transfer* transfer)
{
    static_cast<BulkCapture*>(transfer->user_data)->completed(transfer);
}

void BulkCapture::completed(libusb_transfer* transfer)
{
    if (transfer->actual_length > 0) {
        if (transfer->actual_length != transfer->length) {
            // Usual at the end of every frame of a real camera: one line a second at most, never on stdout.
            StreamCounters::add(m_pipeline.counters().shortTransfers);
            uint64_t count = 0;
            if (m_shortReport.due(count))
                spdlog::info("recv len={} ({} short transfers since the last line)", transfer->actual_length, count);
        }
        // The bytes are pushed before the lock is taken, so pipeline work never holds the capture
        // mutex.
        m_pipeline.push(transfer->buffer, static_cast<size_t>(transfer->actual_length));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot* slot = nullptr;
    for (Slot& s : m_slots)
        if (s.transfer == transfer)
            slot = &s;
    if (!slot)
        return;
    slot->inFlight = false;
    --m_inFlight;
    // A timeout counts as healthy, so an idle stream keeps its transfers posted; any other status
    // leaves the slot idle for the capture thread's next tick.
    const bool healthy =
        transfer->status == LIBUSB_TRANSFER_COMPLETED || transfer->status == LIBUSB_TRANSFER_TIMED_OUT;
    if (transfer->status == LIBUSB_TRANSFER_STALL)
        m_stall = true;
    if (m_run && healthy)
        submitLocked(*slot);
    if (m_inFlight == 0)
        m_cond.notify_all();
}

} // namespace zv::usb3
