// The emulated camera as libusb sees it (run under zvusbsim): enumeration from the emulated sysfs, control
// transfers carrying register frames, asynchronous bulk transfers carrying frames, time-outs of a stalled stream,
// and an unplug ending the transfers in flight, announced by hotplug, followed by a re-plug.
#include "FrameStream.h"
#include "SimControl.h"

#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"
#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"
#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace rf = zv::usb3::regframe;
namespace uc = zv::usb3::control;
namespace ws = zv::usb3::stream;
using namespace std::chrono_literals;

// Only the first two characters are compared, so any answer that begins with "ok" passes whatever
// follows it; the whole answer is printed on failure.
void expectOk(const std::string& answer) { EXPECT_EQ(answer.substr(0, 2), "ok") << answer; }

// Polls every 5 ms and returns false only once the limit has passed; pred is checked again after
// each sleep and before the deadline test, so a condition that turns true during the last sleep
// still counts.
template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One libusb context with an event thread and the hotplug callbacks, as an application would have it.
class LibusbEmulated : public ::testing::Test {
protected:
    // The hotplug callback is registered before the event thread starts. Flags 0 leave out
    // LIBUSB_HOTPLUG_ENUMERATE, so a camera already present raises no arrival, and m_arrived
    // counts only devices that appear later.
    void SetUp() override
    {
        ASSERT_EQ(libusb_init(&m_ctx), 0);
        ASSERT_EQ(libusb_hotplug_register_callback(
                      m_ctx, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                               LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                      static_cast<libusb_hotplug_flag>(0), uc::VendorId, uc::ProductId, LIBUSB_HOTPLUG_MATCH_ANY,
                      &LibusbEmulated::onHotplug, this, nullptr),
                  0);
        // This thread drives libusb's event handling, so every transfer completion (Capture::done)
        // and every hotplug callback runs on it and not on the test thread. The 50 ms wait bounds
        // how long it takes to notice m_run turning false.
        m_events = std::thread([this] {
            while (m_run) {
                timeval tv{0, 50000};
                libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
            }
        });
    }
    // The handle is closed before the event thread stops and the context is released, because
    // libusb_exit expects no open handles. The frame rate is set back to 30 because a test sets
    // fps 0.
    void TearDown() override
    {
        if (m_handle)
            libusb_close(m_handle);
        m_run = false;
        m_events.join();
        libusb_exit(m_ctx);
        expectOk(zvusbsim::simControl("stream 0 fps 30"));
    }
    // Runs on the event thread, which is why the counters are atomics read by the test. Only
    // arrival and departure were registered, so any other event counts as a departure. Returning 0
    // keeps the callback registered.
    static int onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self)
    {
        auto* t = static_cast<LibusbEmulated*>(self);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
            t->m_lastArrivedAddress = libusb_get_device_address(dev);
            ++t->m_arrived;
        } else {
            ++t->m_left;
        }
        return 0;
    }
    // The camera's device path ((bus << 16) | port) and handle.
    libusb_device_handle* openCamera(int* path = nullptr)
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        libusb_device_handle* h = nullptr;
        // The loop ends at the first handle that opens; when libusb_open fails, h stays null and
        // later matches are still tried.
        for (ssize_t i = 0; i < n && !h; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == uc::VendorId &&
                d.idProduct == uc::ProductId) {
                if (path)
                    *path = libusb_get_bus_number(list[i]) << 16 | libusb_get_port_number(list[i]);
                EXPECT_EQ(libusb_open(list[i], &h), 0);
            }
        }
        // Passing 1 drops the list's references; an opened handle keeps its own device reference.
        libusb_free_device_list(list, 1);
        return h;
    }
    // Matches on the vendor id alone, so any device of that vendor counts. The unplug test uses it
    // to check that the camera left enumeration.
    int cameraCount()
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        int count = 0;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            count += libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == uc::VendorId;
        }
        libusb_free_device_list(list, 1);
        return count;
    }
    // Returns the byte count of the IN reply to the start request, or a negative libusb error.
    // Tests check for the full StartReplyLength or for more than 0.
    int startStream()
    {
        uint8_t reply[uc::StartReplyLength];
        return libusb_control_transfer(m_handle, uc::RequestTypeIn, uc::Request, uc::ValueStart, uc::Index, reply,
                                       sizeof reply, uc::TimeoutMs);
    }

    libusb_context* m_ctx = nullptr;
    libusb_device_handle* m_handle = nullptr;
    // Read by the event thread's loop; clearing it in TearDown ends that loop.
    std::atomic<bool> m_run{true};
    std::thread m_events;
    // Written by onHotplug on the event thread and read by the test thread.
    std::atomic<int> m_arrived{0}, m_left{0}, m_lastArrivedAddress{0};
};

TEST_F(LibusbEmulated, EnumeratedWithItsPathAndDescriptors)
{
    int path = 0;
    m_handle = openCamera(&path);
    ASSERT_NE(m_handle, nullptr);
    // (1 << 16) | 4: bus 1, port 4.
    EXPECT_EQ(path, 65540); // bus 1, port 4
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 1);
    const libusb_interface_descriptor& intf = config->interface[0].altsetting[0];
    ASSERT_EQ(intf.bNumEndpoints, 1);
    EXPECT_EQ(intf.endpoint[0].bEndpointAddress, uc::StreamEndpoint);
    // The low two bits of bmAttributes hold the endpoint's transfer type.
    EXPECT_EQ(intf.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
    libusb_free_config_descriptor(config);
    EXPECT_EQ(libusb_claim_interface(m_handle, 0), 0);
    EXPECT_EQ(libusb_release_interface(m_handle, 0), 0);
}

TEST_F(LibusbEmulated, RegisterFramesThroughControlTransfers)
{
    m_handle = openCamera();
    ASSERT_NE(m_handle, nullptr);
    // The value mixes 0x7E and 0x7D with plain bytes, so reading it back shows that such bytes
    // survive the register frame unchanged.
    const uint8_t value[4] = {0x7E, 0x11, 0x22, 0x7D};
    uint8_t wire[rf::FrameBufferSize];
    // pack returns the frame's length n; a successful OUT control transfer reports exactly n bytes
    // sent.
    size_t n = rf::pack(rf::OpWrite, 0x00020000, value, sizeof value, wire, sizeof wire);
    EXPECT_EQ(libusb_control_transfer(m_handle, uc::RequestTypeOut, uc::Request, uc::ValueCommand, uc::Index, wire,
                                      static_cast<uint16_t>(n), uc::TimeoutMs),
              static_cast<int>(n));
    // The read request's result goes unchecked; its answer is queued behind the write's, and one
    // IN transfer below collects both.
    n = rf::pack(rf::OpRead, 0x00020000, nullptr, 0, wire, sizeof wire);
    libusb_control_transfer(m_handle, uc::RequestTypeOut, uc::Request, uc::ValueCommand, uc::Index, wire,
                            static_cast<uint16_t>(n), uc::TimeoutMs);
    std::vector<uint8_t> in(uc::RepliesInLength);
    const int got = libusb_control_transfer(m_handle, uc::RequestTypeIn, uc::Request, uc::ValueCommand, uc::Index,
                                            in.data(), static_cast<uint16_t>(in.size()), uc::TimeoutMs);
    ASSERT_GT(got, 0);
    rf::Receiver receiver;
    std::vector<std::vector<uint8_t>> frames;
    // Each event must be a whole frame for the address used; the data of each frame is kept in
    // order of arrival.
    receiver.feed(in.data(), static_cast<size_t>(got), [&](rf::Receiver::Event e, const rf::Receiver& r) {
        ASSERT_EQ(e, rf::Receiver::Event::Frame);
        EXPECT_EQ(r.frame().address, 0x00020000u);
        frames.emplace_back(r.frame().data, r.frame().data + r.frame().dataLength);
    });
    ASSERT_EQ(frames.size(), 2u); // the write's answer and the read's
    // frames[1] answers the read and must carry the four written bytes.
    EXPECT_EQ(frames[1], std::vector<uint8_t>(value, value + 4));
    // Nothing more queued; an unknown request is stalled.
    EXPECT_EQ(libusb_control_transfer(m_handle, uc::RequestTypeIn, uc::Request, uc::ValueCommand, uc::Index,
                                      in.data(), static_cast<uint16_t>(in.size()), uc::TimeoutMs),
              0);
    // libusb reports a stalled control request as LIBUSB_ERROR_PIPE.
    EXPECT_EQ(libusb_control_transfer(m_handle, uc::RequestTypeIn, 0x01, 0, 0, in.data(), 4, uc::TimeoutMs),
              LIBUSB_ERROR_PIPE);
}

// Bulk transfers kept in flight, resubmitted from their callbacks, as the stream capture does.
struct Capture {
    // 16 transfers of 16 * 4096 = 65536 bytes each, so up to 1 MiB is in flight.
    static constexpr int Transfers = 16;
    static constexpr int Size = 16 * 4096;
    // transfers[i] reads into buffers[i]. Pointers into the inner vectors stay valid as the outer
    // vector grows, since moving a vector keeps its heap block.
    std::vector<libusb_transfer*> transfers;
    std::vector<std::vector<uint8_t>> buffers;
    // Received bytes in completion order; the mutex guards it because done appends on the event
    // thread while the test reads it.
    std::vector<uint8_t> stream;
    std::mutex mutex;
    // Transfers submitted and not yet finally ended. It is raised before each submit, so a
    // completion on the event thread cannot lower it before it is raised.
    std::atomic<int> inFlight{0};
    std::atomic<bool> resubmit{true};
    std::atomic<int> timedOut{0}, noDevice{0}, completed{0};

    void start(libusb_device_handle* h)
    {
        for (int i = 0; i < Transfers; ++i) {
            buffers.emplace_back(Size);
            libusb_transfer* t = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(t, h, uc::StreamEndpoint, buffers.back().data(), Size, &Capture::done, this,
                                      uc::BulkTimeoutMs);
            transfers.push_back(t);
            ++inFlight;
            EXPECT_EQ(libusb_submit_transfer(t), 0);
        }
    }
    // Counts the status, then appends any data, even that of a timed-out transfer. It resubmits
    // while resubmit is set; when resubmission is off or fails, as on a gone device, the transfer
    // has ended and inFlight drops. inFlight reaching 0 therefore means every transfer has ended.
    static void done(libusb_transfer* t)
    {
        auto* c = static_cast<Capture*>(t->user_data);
        if (t->status == LIBUSB_TRANSFER_TIMED_OUT)
            ++c->timedOut;
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE)
            ++c->noDevice;
        if (t->actual_length > 0) {
            std::lock_guard lock(c->mutex);
            c->stream.insert(c->stream.end(), t->buffer, t->buffer + t->actual_length);
            ++c->completed;
        }
        if (c->resubmit && libusb_submit_transfer(t) == 0)
            return;
        --c->inFlight;
    }
    // resubmit is cleared before cancelling so the cancelled completions do not resubmit. The wait
    // for inFlight 0 comes before freeing, because libusb transfers must not be freed while in
    // flight.
    void stop()
    {
        resubmit = false;
        for (libusb_transfer* t : transfers)
            libusb_cancel_transfer(t);
        EXPECT_TRUE(waitFor([&] { return inFlight == 0; }));
        for (libusb_transfer* t : transfers)
            libusb_free_transfer(t);
        transfers.clear();
    }
    size_t bytes()
    {
        std::lock_guard lock(mutex);
        return stream.size();
    }
};

TEST_F(LibusbEmulated, FramesStreamedInBulkTransfersAndVerified)
{
    expectOk(zvusbsim::simControl("stream 0 size 640 480 1"));
    expectOk(zvusbsim::simControl("stream 0 fps 0"));
    m_handle = openCamera();
    ASSERT_NE(m_handle, nullptr);
    ASSERT_EQ(startStream(), static_cast<int>(uc::StartReplyLength));
    Capture capture;
    capture.start(m_handle);
    // One leader block plus the 75 data blocks that 640 x 480 one-byte pixels fill.
    const size_t frameBytes = ws::BlockSize * 76;
    ASSERT_TRUE(waitFor([&] { return capture.bytes() >= 4 * frameBytes; }, 20000ms));
    capture.stop();
    // Only the captured bytes are checked below, so the emulator's size can be put back first.
    expectOk(zvusbsim::simControl("stream 0 size 1280 1024 1"));
    // The stream restarted at a leader: four whole frames, ids in order, every pixel as the pattern says.
    for (uint32_t f = 0; f < 4; ++f) {
        // Frames lie end to end at multiples of frameBytes, from the start of the capture.
        const uint8_t* leader = capture.stream.data() + f * frameBytes;
        ASSERT_TRUE(ws::isLeader(leader)) << "frame " << f;
        const ws::Leader l = ws::parseLeader(leader);
        // Frame ids rise by one from the first captured frame.
        EXPECT_EQ(l.frameId, ws::parseLeader(capture.stream.data()).frameId + f);
        for (size_t i = 0; i < 640 * 480; ++i)
            ASSERT_EQ(leader[ws::BlockSize + i], zvusbsim::patternByte(l.frameId, i)) << "frame " << f << " at " << i;
    }
}

TEST_F(LibusbEmulated, StalledStreamTimesOutAndResumes)
{
    m_handle = openCamera();
    ASSERT_NE(m_handle, nullptr);
    ASSERT_GT(startStream(), 0);
    // The stall is set after the start request and before any bulk transfer is submitted.
    expectOk(zvusbsim::simControl("fault 0 stalled 1"));
    Capture capture;
    capture.start(m_handle);
    // libusb discards the URBs of timed-out transfers; the emulator gives them back as unlinked.
    EXPECT_TRUE(waitFor([&] { return capture.timedOut >= Capture::Transfers; }));
    // Timed-out transfers were resubmitted (resubmit defaults to true) but carried no data.
    EXPECT_EQ(capture.bytes(), 0u);
    expectOk(zvusbsim::simControl("fault 0 stalled 0"));
    // The resubmitted transfers pick up data once the stall is lifted.
    EXPECT_TRUE(waitFor([&] { return capture.bytes() > 0; }));
    capture.stop();
    // At least one discarded URB for each of the 16 timed-out transfers.
    EXPECT_GE(zvusbsim::simStat(zvusbsim::simControl("stats 0"), "discarded"), Capture::Transfers);
}

TEST_F(LibusbEmulated, UnplugEndsTransfersAndIsAnnouncedThenReplugArrives)
{
    m_handle = openCamera();
    ASSERT_NE(m_handle, nullptr);
    // Kept to show that the re-plugged camera gets a different address.
    const int address = libusb_get_device_address(libusb_get_device(m_handle));
    ASSERT_GT(startStream(), 0);
    expectOk(zvusbsim::simControl("fault 0 stalled 1")); // transfers stay in flight until the unplug
    Capture capture;
    // Resubmission stays on, so each transfer ends only when its resubmit fails on the gone
    // device.
    capture.resubmit = true;
    capture.start(m_handle);
    expectOk(zvusbsim::simControl("unplug 0"));
    expectOk(zvusbsim::simControl("fault 0 stalled 0"));
    EXPECT_TRUE(waitFor([&] { return capture.inFlight == 0; })); // resubmission fails on a gone device
    // Each of the 16 transfers ended once with NO_DEVICE, since its failed resubmit ended it.
    EXPECT_EQ(capture.noDevice, Capture::Transfers);
    EXPECT_TRUE(waitFor([&] { return m_left == 1; }));
    EXPECT_EQ(cameraCount(), 0);
    uint8_t reply[64];
    // The old handle stays usable as an object, but every transfer on it now fails with
    // LIBUSB_ERROR_NO_DEVICE.
    EXPECT_EQ(libusb_control_transfer(m_handle, uc::RequestTypeIn, uc::Request, uc::ValueStart, 0, reply, 64, 1000),
              LIBUSB_ERROR_NO_DEVICE);
    // Freed directly rather than through stop(): inFlight is 0, so none is in flight and none
    // needs cancelling.
    for (libusb_transfer* t : capture.transfers)
        libusb_free_transfer(t);
    capture.transfers.clear();
    libusb_close(m_handle);
    // Cleared so TearDown does not close this handle a second time.
    m_handle = nullptr;

    expectOk(zvusbsim::simControl("plug 0"));
    // Exactly one arrival: the re-plug, since devices present at registration were not announced.
    EXPECT_TRUE(waitFor([&] { return m_arrived == 1; }));
    EXPECT_EQ(m_left, 1);
    EXPECT_NE(m_lastArrivedAddress, address); // a new address, the same path
    int path = 0;
    m_handle = openCamera(&path);
    ASSERT_NE(m_handle, nullptr);
    EXPECT_EQ(path, 65540);
    EXPECT_GT(startStream(), 0);
}

} // namespace
