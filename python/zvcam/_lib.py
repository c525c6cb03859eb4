"""Loads libZvCamApi and declares the prototypes of the C interface.

The library is the file named by the environment variable ZVCAM_LIBRARY when it is set, else the installed
libZvCamApi.so.2 found by the dynamic loader.
"""
from __future__ import annotations

import ctypes as C
import os
import threading
from typing import Optional

from . import _records as R

LIBRARY_ENV = "ZVCAM_LIBRARY"
LIBRARY_NAME = "libZvCamApi.so.2"

_u32, _i32, _i64, _u8, _u16 = C.c_uint32, C.c_int32, C.c_int64, C.c_uint8, C.c_uint16
_vp, _cp, _b = C.c_void_p, C.c_char_p, C.c_bool
_P = C.POINTER

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "ZV_GetSdkVersion": (_u32, []),
    "ZV_EnumDevices": (_u32, [_P(R.ZV_DEVICE_INFO_LIST), _u8, _u16]),
    "ZV_InterruptDevEnumerating": (None, []),
    "ZV_CreateDevice": (_u32, [_P(_vp), _P(R.ZV_DEVICE_INFO)]),
    "ZV_DeleteDevice": (_u32, [_vp]),
    "ZV_GetDeviceInfo": (_u32, [_vp, _P(R.ZV_DEVICE_INFO)]),
    "ZV_ConnectDevice": (_u32, [_vp, _u32]),
    "ZV_DisconnectDevice": (_u32, [_vp]),
    "ZV_GetConnectionStatus": (_u32, [_vp, _P(_b)]),
    "ZV_RegisterOfflineCallBack": (_u32, [_vp, R.OFFLINE_CALLBACK, _vp]),
    "ZV_StartGrabbing": (_u32, [_vp]),
    "ZV_StopGrabbing": (_u32, [_vp]),
    "ZV_IsGrabbingStarted": (_u32, [_vp]),
    "ZV_ClearFrameBuffer": (_u32, [_vp]),
    "ZV_GetFrame": (_u32, [_vp, _P(R.ZV_FRAME_OUT_INFO), _u32]),
    "ZV_FreeFrame": (_u32, [_vp, _P(R.ZV_FRAME_OUT_INFO)]),
    "ZV_RegisterImageCallBack": (_u32, [_vp, R.IMAGE_CALLBACK, _vp]),
    "ZV_ReadMemory": (_u32, [_vp, _vp, _i64, _i64, _u32]),
    "ZV_WriteMemory": (_u32, [_vp, _vp, _i64, _i64, _u32]),
    "ZV_XML_GetGenICamXMLSize": (_u32, [_vp, _P(C.c_uint)]),
    "ZV_XML_GetGenICamXML": (_u32, [_vp, _P(C.c_ubyte), _u32]),
    "ZV_XML_GetNodeTree": (_u32, [_vp, _P(R.ZV_XML_NODE_TREE)]),
    "ZV_XML_GetNodeInterfaceType": (_u32, [_vp, _cp, _P(_u32)]),
    "ZV_XML_GetNodeAccessMode": (_u32, [_vp, _cp, _P(_u32)]),
    "ZV_XML_GetIntValue": (_u32, [_vp, _cp, _P(R.ZV_XML_INTVALUE)]),
    "ZV_XML_SetIntValue": (_u32, [_vp, _cp, _i64]),
    "ZV_XML_GetFloatValue": (_u32, [_vp, _cp, _P(R.ZV_XML_FLOATVALUE)]),
    "ZV_XML_SetFloatValue": (_u32, [_vp, _cp, C.c_float]),
    "ZV_XML_GetEnumValue": (_u32, [_vp, _cp, _P(R.ZV_XML_ENUMVALUE)]),
    "ZV_XML_SetEnumValue": (_u32, [_vp, _cp, _u32]),
    "ZV_XML_GetEnumValueStr": (_u32, [_vp, _cp, _P(R.ZV_XML_ENUMVALUE_STR)]),
    "ZV_XML_SetEnumValueStr": (_u32, [_vp, _cp, _cp]),
    "ZV_XML_GetBoolValue": (_u32, [_vp, _cp, _P(_b)]),
    "ZV_XML_SetBoolValue": (_u32, [_vp, _cp, _b]),
    "ZV_XML_GetStringValue": (_u32, [_vp, _cp, _P(R.ZV_XML_STRINGVALUE)]),
    "ZV_XML_SetStringValue": (_u32, [_vp, _cp, _cp]),
    "ZV_XML_ExecuteCommand": (_u32, [_vp, _cp]),
    "ZV_XML_RegisterNodeCallback": (_u32, [_vp, R.NODE_CALLBACK, _vp]),
    "ZV_XML_SetNodeMapPoll": (_u32, [_vp, _b, _u32]),
    "ZV_XML_GetNodeMapPoll": (_u32, [_vp, _P(_b), _P(C.c_uint)]),
    "ZV_ConvertPixelFormat": (_u32, [_vp, _P(R.ZV_PIXEL_CONVERT_PARAM)]),
    "ZV_SaveImageToFile": (_u32, [_vp, _P(R.ZV_SAVE_IMG_TO_FILE_PARAM)]),
    "ZV_StartRecord": (_u32, [_vp, _P(R.ZV_RECORD_PARAM)]),
    "ZV_RecordFrame": (_u32, [_vp, _P(R.ZV_RECORD_FRAME_INFO)]),
    "ZV_StopRecord": (_u32, [_vp]),
}

_lock = threading.Lock()
_lib: Optional[C.CDLL] = None


def library_path() -> str:
    """The file that will be loaded: $ZVCAM_LIBRARY, else the installed name for the dynamic loader."""
    return os.environ.get(LIBRARY_ENV) or LIBRARY_NAME


def lib() -> C.CDLL:
    """The loaded library with its prototypes declared (loaded at the first call)."""
    global _lib
    if _lib is None:
        with _lock:
            if _lib is None:
                path = library_path()
                try:
                    handle = C.CDLL(path)
                except OSError as e:
                    raise OSError(f"cannot load {path} ({e}); install the zvcam package or set {LIBRARY_ENV} "
                                  "to the library file") from e
                for name, (restype, argtypes) in _PROTOTYPES.items():
                    f = getattr(handle, name)
                    f.restype = restype
                    f.argtypes = argtypes
                _lib = handle
    return _lib
