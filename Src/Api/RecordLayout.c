/* Compiled as C99 into the library: the public header must stay valid C, and the records keep the layout that
 * applications were built against. */
#include <stddef.h>

#include "zvcam/ZvCamApi.h"

#define ZV_CHECK(cond, name) typedef char zv_layout_##name[(cond) ? 1 : -1]

ZV_CHECK(sizeof(ZV_RECORD_PARAM) == 64, record_param_is_64_bytes);
ZV_CHECK(offsetof(ZV_DEVICE_INFO, nTLayerType) == 320, tlayer_type_after_names);
ZV_CHECK(sizeof(((ZV_DEVICE_INFO*)0)->SpecialInfo) == sizeof(ZV_USB3_DEVICE_INFO), usb3_info_sets_union_size);
ZV_CHECK(offsetof(ZV_FRAME_OUT_INFO, pBufAddr) == 16, frame_buffer_after_sizes);
ZV_CHECK(offsetof(ZV_XML_NODE_BASE, bIsStreamable) + 1 + 11 <= sizeof(ZV_XML_NODE_BASE), node_reserved_tail);
ZV_CHECK(offsetof(ZV_XML_CATEGORY_NODE, stBase) == 0, category_starts_with_base);
ZV_CHECK((ZV_E_HANDLE & 0x80000000u) && (ZV_E_USB & 0x80000000u), failures_have_bit_31);
/* The bit-depth fields took former padding: sizes and the offsets after them are those of the older records. */
ZV_CHECK(sizeof(ZV_SAVE_IMG_TO_FILE_PARAM) == 296, save_param_is_296_bytes);
ZV_CHECK(offsetof(ZV_SAVE_IMG_TO_FILE_PARAM, nOutputBitDepth) == 289, save_bit_depth_after_raw_flag);
ZV_CHECK(offsetof(ZV_SAVE_IMG_TO_FILE_PARAM, nSrcBitDepth) == 290, save_source_depth_next);
ZV_CHECK(sizeof(ZV_PIXEL_CONVERT_PARAM) == 48, convert_param_is_48_bytes);
ZV_CHECK(offsetof(ZV_PIXEL_CONVERT_PARAM, pDstData) == 32, convert_destination_unmoved);
ZV_CHECK(offsetof(ZV_PIXEL_CONVERT_PARAM, nDstDataLen) == 40, convert_length_unmoved);
