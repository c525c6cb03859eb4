#pragma once
// Internals shared by the packet processor and the grab thread.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"

namespace gev {

// Hands an image to the delivery list (statuses, missing-frame accounting, frame rate).
void deliverImage(GRAB_STATE& grab, IMAGE_BUFFER* image);
// One PACKETRESEND through the grab state's sender.
uint32_t sendResend(GRAB_STATE& grab, uint64_t block, uint32_t first, uint32_t last);
// The PACKETRESEND datagram to the camera of the grab state.
uint32_t sendPacketResendCommand(GRAB_STATE& grab, uint64_t block, uint32_t first, uint32_t last);

// Retrieval steps: the image's pixels into a caller's buffer of payload size bytes, its record, and the status a
// caller gets for it.
void copyImage(uint8_t camNr, const GRAB_STATE& grab, const IMAGE_BUFFER& image, uint8_t* destination);
void fillInfo(const IMAGE_BUFFER& image, IMAGE_INFO& info, uint32_t scTimeout);
uint32_t imageResult(const IMAGE_BUFFER& image);
// True when copyImage would copy the whole payload unchanged, so the image's memory may be handed over instead.
bool canHandOver(const GRAB_STATE& grab, const IMAGE_BUFFER& image, uint32_t size);

// Retrieval for the device adapter: waits like GEVGetImageBuffer, but an image that would be copied whole swaps
// memory with the caller instead: `data` (size bytes from the C heap, size = the payload size) becomes the image
// buffer's memory and the caller gets the image's. Otherwise the image is copied into `data`. Same results as
// GEVGetImageBuffer.
uint32_t takeImage(uint8_t camNr, IMAGE_INFO* info, uint8_t*& data, uint32_t size);

} // namespace gev
