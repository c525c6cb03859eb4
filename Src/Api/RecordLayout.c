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
