#pragma once
// Per-camera control of the stream receiver that is not part of the C rows: locks, the grab thread, the camera's
// own image memory and the deferred user ring buffers.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gev {

struct StreamControl {
    std::mutex acquisition;            // start, stop and retrieval
    std::mutex buffers;                // allocation of the image buffers
    std::thread thread;
    std::atomic<bool> stopped{true};   // the grab thread's kill flag
    std::atomic<bool> running{false};  // buffers allocated, grab thread started
    uint32_t frame_count = 0;          // 0 = no limit
    int rcvbuf_size = -1;              // remembered at first use of the socket
    uint8_t* image_memory = nullptr;   // GEVGetImage's destination
    uint32_t memory_size = 0;
    std::vector<uint16_t> deferred;    // ring buffers queued while stopped
    std::vector<IMAGE_BUFFER*> extra;  // ring elements added while running
    std::unique_ptr<PacketSource> source; // how the grab thread receives; set at each start

    // A process that ends without stopping a camera must not end in std::terminate.
    ~StreamControl()
    {
        stopped.store(true);
        if (thread.joinable())
            thread.join();
        std::free(image_memory);
    }
};

StreamControl& streamControl(uint8_t camNr);

} // namespace gev
