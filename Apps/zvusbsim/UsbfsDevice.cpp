/*
 * Answers the usbfs ioctls of one emulated camera node, sending control transfers to the camera
 * model and filling bulk transfers from its stream. Each client has two queues. Control URBs run
 * at submit and are queued as done, while bulk URBs on the stream endpoint wait in pending until a
 * reap finds stream data for them. A reap returns a done URB first, then tries to fill the oldest
 * pending one, and otherwise answers EAGAIN, or ENODEV after a disconnect. One mutex guards all of
 * this state, and disconnect moves pending URBs to done with ESHUTDOWN so they can still be
 * reaped.
 */
#include "UsbfsDevice.h"

#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zvusbsim {

namespace {

constexpr size_t SetupSize = 8;

usbdevfs_urb* urbOf(UMockdevIoctlData* d) { return reinterpret_cast<usbdevfs_urb*>(d->data); }

// The client's buffer of an URB, copied over from the client; changes go back when the ioctl completes.
UMockdevIoctlData* resolveBuffer(UMockdevIoctlData* urb, int length)
{
    // The offset of the buffer pointer inside the URB struct tells umockdev where the pointer sits
    // in the client's copy, so the resolved data spans the client's buffer of the given length.
    return umockdev_ioctl_data_resolve(urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(length), nullptr);
}

} // namespace

// The handler is created here and owned until the destructor; both signals carry this object as
// user data.
UsbfsDevice::UsbfsDevice(CameraModel& camera) : m_camera(camera), m_handler(umockdev_ioctl_base_new())
{
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsDevice::onIoctl), this);
    g_signal_connect(m_handler, "client-vanished", G_CALLBACK(&UsbfsDevice::onVanished), this);
}

UsbfsDevice::~UsbfsDevice()
{
    // Signals are disconnected before the lock is taken and the URBs are released, so no further
    // callbacks reach this object while it is torn down.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    std::lock_guard lock(m_mutex);
    for (auto& [client, c] : m_clients) {
        for (Urb& u : c.done)
            release(u);
        for (Urb& u : c.pending)
            release(u);
    }
    g_object_unref(m_handler);
}

void UsbfsDevice::release(Urb& urb)
{
    if (urb.data)
        g_object_unref(urb.data);
    urb.data = nullptr;
}

UsbfsStats UsbfsDevice::stats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

void UsbfsDevice::disconnect()
{
    std::lock_guard lock(m_mutex);
    // The flag is never cleared on this object; plug creates a new UsbfsDevice for each plug-in.
    // Pending bulk URBs end with -ESHUTDOWN and no data, and they stay queued so the client can
    // reap them.
    m_disconnected = true;
    for (auto& [client, c] : m_clients) {
        for (Urb& u : c.pending) {
            u.status = -ESHUTDOWN;
            u.actualLength = 0;
            c.done.push_back(u);
        }
        c.pending.clear();
    }
}

int UsbfsDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<UsbfsDevice*>(self)->handle(client) ? TRUE : FALSE;
}

void UsbfsDevice::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* d = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(d->m_mutex);
    // Dropping the claims lets another client claim the interface. The vanished client's URBs are
    // released because no one will reap them.
    std::erase_if(d->m_claims, [client](const auto& claim) { return claim.second == client; });
    const auto it = d->m_clients.find(client);
    if (it == d->m_clients.end())
        return;
    for (Urb& u : it->second.done) {
        d->forget(u);
        release(u);
    }
    for (Urb& u : it->second.pending) {
        d->forget(u);
        release(u);
    }
    d->m_clients.erase(it);
    std::erase_if(d->m_claims, [client](const auto& claim) { return claim.second == client; });
}

bool UsbfsDevice::handle(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(m_mutex);
    // After a disconnect only reaping still works, so queued URBs can be collected; every other
    // request fails with ENODEV.
    if (m_disconnected && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // One URB per transfer of any size; URBs can be reaped after a disconnect, as on a current kernel.
        const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, nullptr);
        std::memcpy(d->data, &caps, sizeof caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(d);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        // One claimer per interface, as the kernel has it: another client gets EBUSY until the owner releases.
        unsigned int number = 0;
        UMockdevIoctlData* n = umockdev_ioctl_data_resolve(arg, 0, sizeof number, nullptr);
        if (!n) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        std::memcpy(&number, n->data, sizeof number);
        g_object_unref(n);
        const auto owner = m_claims.find(number);
        if (request == USBDEVFS_CLAIMINTERFACE) {
            if (owner != m_claims.end() && owner->second != client) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
                return true;
            }
            // A repeated claim by the owner succeeds, and a release by any other client fails with
            // EINVAL.
            m_claims[number] = client;
        } else {
            if (owner == m_claims.end() || owner->second != client) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return true;
            }
            m_claims.erase(owner);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // These requests have no effect on the emulated camera and simply succeed.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        umockdev_ioctl_client_complete(client, -1, ENODATA); // no kernel driver is bound
        return true;
    case USBDEVFS_SUBMITURB:
        submit(client, arg);
        return true;
    case USBDEVFS_REAPURB: // libusb only reaps without delay; a blocking reap is answered the same way
    case USBDEVFS_REAPURBNDELAY:
        reap(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        discard(client, arg);
        return true;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

void UsbfsDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The client's URB struct is copied in and kept as the URB's identity until it is reaped; then
    // the updated status and length go back to the client.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const usbdevfs_urb* u = urbOf(data);
    Urb urb;
    urb.data = data;
    urb.clientAddress = data->client_addr;
    urb.type = u->type;
    urb.endpoint = u->endpoint;
    urb.bufferLength = u->buffer_length;
    Client& c = m_clients[client];
    // With the usbfs_mb fault set, the counted URB bytes plus this URB must not exceed the limit
    // in MiB. For example, 16 becomes 16 << 20 = 16777216 bytes, so a 1 MiB URB is refused once
    // 15.5 MiB are counted. A negative length counts as zero.
    if (const uint64_t limit = uint64_t{m_camera.faults().usbfsMb} << 20;
        limit && m_stats.urbBytes + static_cast<uint64_t>(std::max(urb.bufferLength, 0)) > limit) {
        release(urb);
        ++m_stats.refusedNoMemory;
        umockdev_ioctl_client_complete(client, -1, ENOMEM);
        return;
    }
    urb.bufferLength = std::max(urb.bufferLength, 0);
    m_stats.urbBytes += static_cast<uint64_t>(urb.bufferLength);

    // A control URB's buffer holds the 8-byte setup packet followed by the data stage. It runs
    // against the camera at once, so its result is ready to reap right away.
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.bufferLength >= static_cast<int>(SetupSize)) {
        UMockdevIoctlData* buffer = resolveBuffer(data, urb.bufferLength);
        if (!buffer) {
            forget(urb);
            release(urb);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        const ControlSetup setup = ControlSetup::parse(buffer->data);
        // The setup's data length must fit in the buffer after the setup packet; for example, a
        // 64-byte buffer allows at most 56 bytes.
        if (setup.length > urb.bufferLength - SetupSize) {
            g_object_unref(buffer);
            forget(urb);
            release(urb);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        const int r = m_camera.control(setup, buffer->data + SetupSize);
        // A negative camera result becomes the URB status with no data; otherwise the result is
        // the data-stage length, setup excluded.
        urb.status = r < 0 ? r : 0;
        urb.actualLength = r < 0 ? 0 : r;
        g_object_unref(buffer);
        ++m_stats.controlUrbs;
        c.done.push_back(urb);
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK && urb.endpoint == zv::usb3::control::StreamEndpoint) {
        c.pending.push_back(urb);
    } else {
        forget(urb);
        release(urb);
        umockdev_ioctl_client_complete(client, -1, EINVAL); // no such endpoint on this camera
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

bool UsbfsDevice::fillBulk(Urb& urb)
{
    // The camera is read into a per-thread scratch buffer first, so the client's buffer is
    // resolved only when there is data to copy. When n is 0 the URB stays pending and the reap
    // answers EAGAIN.
    thread_local std::vector<uint8_t> scratch;
    scratch.resize(static_cast<size_t>(urb.bufferLength));
    const size_t n = m_camera.bulkIn(scratch.data(), scratch.size(), Clock::now());
    if (n == 0)
        return false;
    UMockdevIoctlData* buffer = resolveBuffer(urb.data, urb.bufferLength);
    // If the buffer cannot be resolved, the URB completes with -EFAULT instead of staying pending.
    if (!buffer) {
        urb.status = -EFAULT;
        urb.actualLength = 0;
        return true;
    }
    std::memcpy(buffer->data, scratch.data(), n);
    g_object_unref(buffer);
    urb.status = 0;
    urb.actualLength = static_cast<int>(n);
    ++m_stats.bulkUrbs;
    return true;
}

void UsbfsDevice::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    ++m_stats.reapPolls;
    Client& c = m_clients[client];
    Urb urb;
    // Finished URBs go out before any pending bulk URB is tried, and only the oldest pending URB
    // is tried, so bulk URBs complete in the order they were submitted.
    if (!c.done.empty()) {
        urb = c.done.front();
        c.done.pop_front();
    } else if (!c.pending.empty() && fillBulk(c.pending.front())) {
        urb = c.pending.front();
        c.pending.pop_front();
    } else {
        umockdev_ioctl_client_complete(client, -1, m_disconnected ? ENODEV : EAGAIN);
        return;
    }
    // The stored status and length are written into the copied URB struct, and the reap argument
    // receives the pointer to that URB, which the client sees as its own URB address; completing
    // the ioctl writes both back.
    usbdevfs_urb* u = urbOf(urb.data);
    u->status = urb.status;
    u->actual_length = urb.actualLength;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    // Once completed, the URB is forgotten and its copied struct released; it must not be used
    // again.
    forget(urb);
    release(urb);
}

void UsbfsDevice::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // DISCARDURB passes the URB's address as the argument value itself, and it is compared with
    // the address recorded at submit.
    unsigned long address = 0;
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
    Client& c = m_clients[client];
    // Only pending bulk URBs can be discarded, because control URBs are already done. A matching
    // URB moves to done with -ECONNRESET and still has to be reaped.
    for (auto it = c.pending.begin(); it != c.pending.end(); ++it) {
        if (it->clientAddress != address)
            continue;
        Urb urb = *it;
        c.pending.erase(it);
        urb.status = -ECONNRESET; // what an unlinked URB reports
        urb.actualLength = 0;
        c.done.push_back(urb);
        ++m_stats.discarded;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL); // already completed
}

} // namespace zvusbsim
