"""ctypes mirrors of the records, enumerations and status codes of ZvCamApi.h.

Written by hand; tests/test_records.py compiles the header and compares every record's size, field names, field
order and offsets with these, and every status code and enumeration value, so a change on either side fails there.
"""
from __future__ import annotations

import ctypes as C

# ---- status codes
STATUS_NAMES: dict[int, str] = {
    0x00000000: "ZV_OK",
    0x80000000: "ZV_E_HANDLE",
    0x80000001: "ZV_E_PARAMETER",
    0x80000002: "ZV_E_CALLORDER",
    0x80000003: "ZV_E_SUPPORT",
    0x80000004: "ZV_E_NO_FREE_BUFFER",
    0x80000005: "ZV_E_RESOURCE",
    0x80000006: "ZV_E_TIMEOUT",
    0x80000007: "ZV_E_STATE",
    0x80000008: "ZV_E_BUFFER_SMALL",
    0x800000FF: "ZV_E_UNKNOWN",
    0x800001FF: "ZV_E_GENICAM",
    0x80000200: "ZV_E_GIGE_NOT_IMPLEMENTED",
    0x80000201: "ZV_E_GIGE_INVALID_ADDRESS",
    0x80000202: "ZV_E_GIGE_WRITE_PROTECT",
    0x80000203: "ZV_E_GIGE_ACCESS_DENIED",
    0x80000204: "ZV_E_GIGE_BUSY",
    0x80000205: "ZV_E_GIGE_PACKET",
    0x80000206: "ZV_E_GIGE_SUBNET",
    0x80000207: "ZV_E_GIGE_SOCKET",
    0x80000208: "ZV_E_GIGE_TIMEOUT",
    0x800002FF: "ZV_E_GIGE_UNKNOWN",
    0x800003FF: "ZV_E_USB",
}
ZV_OK = 0
ZV_E_TIMEOUT = 0x80000006
MAX_DEVICE_NUM = 512
XML_MAX_ENUM_ENTRIES = 64
XML_MAX_ENUM_NAME = 64
XML_MAX_STRING = 256

# ---- enumerations (all 32-bit)
TLAYER_GIGE = 1
TLAYER_USB3 = 2

ACCESS_MODES: dict[str, int] = {"monitor": 0, "exclusive": 1, "control": 2}
ACCESS_STATUS_TEXT: dict[int, str] = {0: "unknown", 1: "available", 2: "read-only", 3: "no-access"}

PORT_DEVICE = 0
PORT_CONNECTOR = 1

PIXEL_FORMATS: dict[str, int] = {
    "Mono8": 0x01080001,
    "Mono10Packed": 0x010C0004,
    "Mono12Packed": 0x010C0006,
    "Mono10": 0x01100003,
    "Mono12": 0x01100005,
    "Mono14": 0x01100025,
    "Mono16": 0x01100007,
    "Mono32": 0x01200111,
    "Mono10p": 0x010A0046,
    "Mono12p": 0x010C0047,
    "BayerGR8": 0x01080008,
    "BayerRG8": 0x01080009,
    "BayerGB8": 0x0108000A,
    "BayerBG8": 0x0108000B,
    "BayerGR10": 0x0110000C,
    "BayerRG10": 0x0110000D,
    "BayerGB10": 0x0110000E,
    "BayerBG10": 0x0110000F,
    "BayerGR12": 0x01100010,
    "BayerRG12": 0x01100011,
    "BayerGB12": 0x01100012,
    "BayerBG12": 0x01100013,
    "BayerGR16": 0x0110002E,
    "BayerRG16": 0x0110002F,
    "BayerGB16": 0x01100030,
    "BayerBG16": 0x01100031,
    "BayerBG10p": 0x010A0052,
    "BayerBG12p": 0x010C0053,
    "BayerGB10p": 0x010A0054,
    "BayerGB12p": 0x010C0055,
    "BayerGR10p": 0x010A0056,
    "BayerGR12p": 0x010C0057,
    "BayerRG10p": 0x010A0058,
    "BayerRG12p": 0x010C0059,
    "RGB8": 0x02180014,
    "BGR8": 0x02180015,
    "RGBa8": 0x02200016,
    "BGRa8": 0x02200017,
    "YUV411_8_UYYVYY": 0x020C001E,
    "YUV422_8_UYVY": 0x0210001F,
    "YUV8_UYV": 0x02180020,
    "YUV422_8": 0x02100032,
}

# Formats whose frames are colour pictures (converted to RGB on request), and mono formats deeper than 8 bits.
COLOUR_FORMATS: frozenset[int] = frozenset(
    v for k, v in PIXEL_FORMATS.items() if k.startswith(("Bayer", "RGB", "BGR", "YUV")))
DEEP_MONO_FORMATS: frozenset[int] = frozenset(
    v for k, v in PIXEL_FORMATS.items() if k.startswith("Mono") and k not in ("Mono8", "Mono32"))

IMAGE_TYPES: dict[str, int] = {"bmp": 1, "jpeg": 2, "jpg": 2, "png": 3, "tiff": 4, "tif": 4, "raw": 5}
RECORD_FORMATS: dict[str, int] = {"avi": 1, "raw": 2}

# Feature interface types, access modes and visibilities as the header names them.
INTERFACE_TYPES: dict[int, str] = {
    0: "IValue", 1: "IBase", 2: "IInteger", 3: "IBoolean", 4: "ICommand", 5: "IFloat", 6: "IString",
    7: "IRegister", 8: "ICategory", 9: "IEnumeration", 10: "IEnumEntry", 11: "IPort", 12: "Undefined",
}
ACCESS_MODE_NAMES: dict[int, str] = {0: "NI", 1: "NA", 2: "WO", 3: "RO", 4: "RW", 5: "Undefined", 6: "CycleDetect"}
VISIBILITY_NAMES: dict[int, str] = {0: "Beginner", 1: "Expert", 2: "Guru", 3: "Invisible", 99: "Undefined"}
REPRESENTATION_NAMES: dict[int, str] = {
    0: "Linear", 1: "Logarithmic", 2: "Boolean", 3: "PureNumber", 4: "HexNumber", 5: "IPV4Address",
    6: "MACAddress", 7: "Undefined",
}

IFT_IINTEGER, IFT_IBOOLEAN, IFT_ICOMMAND, IFT_IFLOAT, IFT_ISTRING = 2, 3, 4, 5, 6
IFT_ICATEGORY, IFT_IENUMERATION = 8, 9


# ---- device information
class ZV_GIGE_DEVICE_INFO(C.Structure):
    _fields_ = [
        ("nCurrentIp", C.c_uint32),
        ("nCurrentSubNetMask", C.c_uint32),
        ("nDefaultGateWay", C.c_uint32),
        ("chMacAddress", C.c_ubyte * 6),
        ("nAdapterIp", C.c_uint32),
        ("nAdapterSubNetMask", C.c_uint32),
        ("chAdapterName", C.c_char * 64),
        ("chAdapterMacAddress", C.c_ubyte * 6),
    ]


class ZV_USB3_DEVICE_INFO(C.Structure):
    _fields_ = [
        ("nReserved1", C.c_uint32),
        ("chVendorName", C.c_char * 64),
        ("chReserved", C.c_char * 64),
        ("nReserved2", C.c_uint32),
        ("nDeviceIndex", C.c_uint32),
        ("chDeviceGUID", C.c_char * 144),
    ]


class _SpecialInfo(C.Union):
    _fields_ = [("stGigEInfo", ZV_GIGE_DEVICE_INFO), ("stUsb3Info", ZV_USB3_DEVICE_INFO)]


class ZV_DEVICE_INFO(C.Structure):
    _fields_ = [
        ("chModelName", C.c_char * 64),
        ("chDeviceVersion", C.c_char * 64),
        ("chManufacturerName", C.c_char * 64),
        ("chSerialNumber", C.c_char * 64),
        ("chUserDefinedName", C.c_char * 64),
        ("nTLayerType", C.c_uint32),
        ("nAccessStatus", C.c_uint32),
        ("chReserved", C.c_ubyte * 16),
        ("SpecialInfo", _SpecialInfo),
    ]


class ZV_DEVICE_INFO_LIST(C.Structure):
    _fields_ = [("nDeviceNum", C.c_uint32), ("pDeviceInfo", C.POINTER(ZV_DEVICE_INFO) * MAX_DEVICE_NUM)]


# ---- frames
class ZV_FRAME_OUT_INFO(C.Structure):
    _fields_ = [
        ("enPixelType", C.c_uint32),
        ("nWidth", C.c_uint32),
        ("nHeight", C.c_uint32),
        ("nFrameLen", C.c_uint32),
        ("pBufAddr", C.POINTER(C.c_ubyte)),
        ("nFrameIndex", C.c_uint64),
        ("fFrameRate", C.c_float),
        ("nOffsetX", C.c_uint32),
        ("nOffsetY", C.c_uint32),
        ("nLostPacket", C.c_uint64),
        ("nReserved1", C.c_uint64),
        ("nReserved2", C.c_uint64),
        ("nBitsPerPixel", C.c_uint32),
        ("nReserved3", C.c_uint32 * 5),
    ]


# ---- image output
class ZV_RECORD_PARAM(C.Structure):
    _fields_ = [
        ("enPixelType", C.c_uint32),
        ("nWidth", C.c_uint16),
        ("nHeight", C.c_uint16),
        ("nBpp", C.c_uint16),
        ("fFrameRate", C.c_float),
        ("enRecordFmtType", C.c_uint32),
        ("strFilePath", C.c_char_p),
        ("bRawHeaderEnabled", C.c_bool),
        ("nReserved", C.c_uint32 * 7),
    ]


class ZV_RECORD_FRAME_INFO(C.Structure):
    _fields_ = [("pData", C.c_void_p), ("nDataLen", C.c_uint32)]


class ZV_SAVE_IMG_TO_FILE_PARAM(C.Structure):
    _fields_ = [
        ("nPixelFormat", C.c_uint32),
        ("pData", C.c_void_p),
        ("nDataLen", C.c_uint32),
        ("nWidth", C.c_uint16),
        ("nHeight", C.c_uint16),
        ("enImageType", C.c_uint32),
        ("nQuality", C.c_uint32),
        ("pImagePath", C.c_char * 256),
        ("bRawHeaderEnabled", C.c_bool),
        ("nOutputBitDepth", C.c_uint8),
        ("nSrcBitDepth", C.c_uint8),
        ("nReservedPad", C.c_uint8 * 5),
    ]


class ZV_PIXEL_CONVERT_PARAM(C.Structure):
    _fields_ = [
        ("nWidth", C.c_uint16),
        ("nHeight", C.c_uint16),
        ("enSrcPixelType", C.c_uint32),
        ("pSrcData", C.c_void_p),
        ("nSrcDataLen", C.c_uint32),
        ("enDstPixelType", C.c_uint32),
        ("nDstDataSize", C.c_uint32),
        ("nSrcBitDepth", C.c_uint16),
        ("nReservedPad", C.c_uint16),
        ("pDstData", C.c_void_p),
        ("nDstDataLen", C.c_uint32),
    ]


# ---- camera files
class ZV_FILE_ACCESS(C.Structure):
    _fields_ = [("pLocalFilePath", C.c_char_p), ("pDevFileName", C.c_char_p)]


class ZV_FILE_ACCESS_PROGRESS(C.Structure):
    _fields_ = [("nCompleted", C.c_int64), ("nTotal", C.c_int64)]


# ---- feature values
class ZV_XML_INTVALUE(C.Structure):
    _fields_ = [
        ("nCurValue", C.c_int64),
        ("nMax", C.c_int64),
        ("nMin", C.c_int64),
        ("nInc", C.c_int64),
        ("enRepresentation", C.c_uint32),
        ("nReserved", C.c_uint32 * 4),
    ]


class ZV_XML_FLOATVALUE(C.Structure):
    _fields_ = [("fCurValue", C.c_float), ("fMax", C.c_float), ("fMin", C.c_float), ("nReserved", C.c_uint32 * 4)]


class ZV_XML_ENUMVALUE(C.Structure):
    _fields_ = [
        ("nCurValue", C.c_uint32),
        ("nSupportedNum", C.c_uint32),
        ("nSupportValue", C.c_uint32 * XML_MAX_ENUM_ENTRIES),
    ]


class ZV_XML_ENUMVALUE_STR(C.Structure):
    _fields_ = [
        ("chCurValue", C.c_char * XML_MAX_ENUM_NAME),
        ("nSupportedNum", C.c_uint32),
        ("chSupportValue", (C.c_char * XML_MAX_ENUM_NAME) * XML_MAX_ENUM_ENTRIES),
        ("nReserved", C.c_uint32 * 4),
    ]


class ZV_XML_STRINGVALUE(C.Structure):
    _fields_ = [("chCurValue", C.c_char * XML_MAX_STRING), ("nCurLen", C.c_uint16), ("nReserved", C.c_uint32 * 2)]


# ---- feature tree
class ZV_XML_NODE_BASE(C.Structure):
    _fields_ = [
        ("bIsCategory", C.c_bool),
        ("pName", C.c_char_p),
        ("pDisplayName", C.c_char_p),
        ("pToolTip", C.c_char_p),
        ("pDescription", C.c_char_p),
        ("enVisibility", C.c_uint32),
        ("enInterfaceType", C.c_uint32),
        ("enAccessMode", C.c_uint32),
        ("bIsStreamable", C.c_bool),
        ("nReserved", C.c_ubyte * 11),
    ]


class ZV_XML_CATEGORY_NODE(C.Structure):
    _fields_ = [
        ("stBase", ZV_XML_NODE_BASE),
        ("pChildren", C.POINTER(C.POINTER(ZV_XML_NODE_BASE))),
        ("nChildNum", C.c_int32),
        ("nReserved", C.c_ubyte * 36),
    ]


class ZV_XML_NODE_TREE(C.Structure):
    _fields_ = [("pNodeList", C.POINTER(C.POINTER(ZV_XML_NODE_BASE))), ("nNodeNum", C.c_int32)]


# Every record of the header, by its typedef name (the layout test walks this table).
RECORDS: dict[str, type] = {
    "ZV_GIGE_DEVICE_INFO": ZV_GIGE_DEVICE_INFO,
    "ZV_USB3_DEVICE_INFO": ZV_USB3_DEVICE_INFO,
    "ZV_DEVICE_INFO": ZV_DEVICE_INFO,
    "ZV_DEVICE_INFO_LIST": ZV_DEVICE_INFO_LIST,
    "ZV_FRAME_OUT_INFO": ZV_FRAME_OUT_INFO,
    "ZV_RECORD_PARAM": ZV_RECORD_PARAM,
    "ZV_RECORD_FRAME_INFO": ZV_RECORD_FRAME_INFO,
    "ZV_SAVE_IMG_TO_FILE_PARAM": ZV_SAVE_IMG_TO_FILE_PARAM,
    "ZV_PIXEL_CONVERT_PARAM": ZV_PIXEL_CONVERT_PARAM,
    "ZV_FILE_ACCESS": ZV_FILE_ACCESS,
    "ZV_FILE_ACCESS_PROGRESS": ZV_FILE_ACCESS_PROGRESS,
    "ZV_XML_INTVALUE": ZV_XML_INTVALUE,
    "ZV_XML_FLOATVALUE": ZV_XML_FLOATVALUE,
    "ZV_XML_ENUMVALUE": ZV_XML_ENUMVALUE,
    "ZV_XML_ENUMVALUE_STR": ZV_XML_ENUMVALUE_STR,
    "ZV_XML_STRINGVALUE": ZV_XML_STRINGVALUE,
    "ZV_XML_NODE_BASE": ZV_XML_NODE_BASE,
    "ZV_XML_CATEGORY_NODE": ZV_XML_CATEGORY_NODE,
    "ZV_XML_NODE_TREE": ZV_XML_NODE_TREE,
}

# Callback types
IMAGE_CALLBACK = C.CFUNCTYPE(None, C.POINTER(ZV_FRAME_OUT_INFO), C.c_void_p)
OFFLINE_CALLBACK = C.CFUNCTYPE(None, C.c_void_p)
NODE_CALLBACK = C.CFUNCTYPE(None, C.POINTER(ZV_XML_NODE_BASE), C.c_void_p)
