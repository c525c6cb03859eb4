"""zvcam: GigE Vision and USB3 cameras from Python, over libZvCamApi's C interface.

    import zvcam
    for info in zvcam.devices():
        print(info.serial, info.model, info.ip)
    with zvcam.open("SIM0001") as cam:
        cam["Width"] = 640
        print(cam["ExposureTime"])
        for frame in cam.grab(10):          # frame.array: a NumPy view on the library's buffer
            print(frame.index, frame.array.mean())

Every failure of the library raises ZvError with the status name and code.
"""
from __future__ import annotations

import ctypes as C
import os
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Optional, Union

import numpy as np

from . import _records as R
from ._lib import LIBRARY_ENV, lib, library_path

__all__ = [
    "ZvError", "DeviceInfo", "Camera", "Frame", "Feature", "Node", "Recorder",
    "devices", "open", "sdk_version", "status_name", "library_path", "LIBRARY_ENV",
]
__version__ = "2.1.1.0"

FeatureValue = Union[int, float, bool, str]


# ---------------------------------------------------------------- errors
def status_name(status: int) -> str:
    """The header's name of a status code ("ZV_E_TIMEOUT"), or its hexadecimal text when it has none."""
    return R.STATUS_NAMES.get(status, f"0x{status:08X}")


class ZvError(Exception):
    """A failure reported by the library: `status` (the code), `name` (e.g. "ZV_E_GENICAM"), `function`."""

    def __init__(self, status: int, function: str, detail: str = "") -> None:
        self.status = status
        self.name = status_name(status)
        self.function = function
        text = f"{function} failed: {self.name} (0x{status:08X})"
        super().__init__(f"{text}: {detail}" if detail else text)


def _check(status: int, function: str, detail: str = "") -> None:
    if status != R.ZV_OK:
        raise ZvError(status, function, detail)


def sdk_version() -> str:
    """The library's version, "2.1.1.0"."""
    v = lib().ZV_GetSdkVersion()
    return f"{v >> 24}.{(v >> 16) & 0xFF}.{(v >> 8) & 0xFF}.{v & 0xFF}"


# ---------------------------------------------------------------- enumeration
def _ip(v: int) -> str:
    return f"{v >> 24 & 0xFF}.{v >> 16 & 0xFF}.{v >> 8 & 0xFF}.{v & 0xFF}"


def _mac(b: Any) -> str:
    return ":".join(f"{x:02x}" for x in b)


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


@dataclass(frozen=True)
class DeviceInfo:
    """A camera found by enumeration. GigE fields are empty for USB3 cameras; `guid` is empty for GigE ones."""

    index: int
    model: str
    serial: str
    manufacturer: str
    version: str
    user_name: str
    transport: str  # "GigE" or "USB3"
    access: str     # "available", "read-only", "no-access" or "unknown"
    ip: str = ""
    mask: str = ""
    gateway: str = ""
    mac: str = ""
    adapter: str = ""
    adapter_ip: str = ""
    adapter_mac: str = ""
    guid: str = ""
    record: R.ZV_DEVICE_INFO = field(default_factory=R.ZV_DEVICE_INFO, repr=False, compare=False)

    @classmethod
    def _from_record(cls, index: int, rec: R.ZV_DEVICE_INFO) -> "DeviceInfo":
        copy = R.ZV_DEVICE_INFO()
        C.pointer(copy)[0] = rec
        common = dict(index=index, model=_text(rec.chModelName), serial=_text(rec.chSerialNumber),
                      manufacturer=_text(rec.chManufacturerName), version=_text(rec.chDeviceVersion),
                      user_name=_text(rec.chUserDefinedName),
                      access=R.ACCESS_STATUS_TEXT.get(rec.nAccessStatus, "unknown"), record=copy)
        if rec.nTLayerType == R.TLAYER_GIGE:
            g = rec.SpecialInfo.stGigEInfo
            return cls(transport="GigE", ip=_ip(g.nCurrentIp), mask=_ip(g.nCurrentSubNetMask),
                       gateway=_ip(g.nDefaultGateWay), mac=_mac(g.chMacAddress), adapter=_text(g.chAdapterName),
                       adapter_ip=_ip(g.nAdapterIp), adapter_mac=_mac(g.chAdapterMacAddress), **common)
        return cls(transport="USB3", guid=_text(rec.SpecialInfo.stUsb3Info.chDeviceGUID), **common)

    def as_dict(self) -> dict[str, Any]:
        """The fields that `zvcam list --json` prints, with the same keys."""
        d: dict[str, Any] = {"index": self.index, "model": self.model, "serial": self.serial,
                             "manufacturer": self.manufacturer, "version": self.version, "userName": self.user_name,
                             "access": self.access, "transport": self.transport}
        if self.transport == "GigE":
            d.update(ip=self.ip, mask=self.mask, gateway=self.gateway, mac=self.mac, adapter=self.adapter,
                     adapterIp=self.adapter_ip, adapterMac=self.adapter_mac)
        else:
            d.update(ip="", adapter=self.guid, adapterIp="")
        return d

    def open(self, access: str = "control") -> "Camera":
        """Connects to this camera ("control", "exclusive" or "monitor" access)."""
        return Camera(self, access)


def devices(timeout_ms: int = 500, tries: int = 1) -> list[DeviceInfo]:
    """Every camera on every network adapter and USB bus: GigE discovery waits timeout_ms per try."""
    lst = R.ZV_DEVICE_INFO_LIST()
    _check(lib().ZV_EnumDevices(C.byref(lst), tries, timeout_ms), "ZV_EnumDevices")
    return [DeviceInfo._from_record(i, lst.pDeviceInfo[i][0]) for i in range(lst.nDeviceNum)]


def _select(cameras: list[DeviceInfo], device: Union[str, int, None]) -> DeviceInfo:
    if not cameras:
        raise LookupError("no camera found")
    if device is None:
        return cameras[0]
    if isinstance(device, int):
        if 0 <= device < len(cameras):
            return cameras[device]
        raise LookupError(f"no camera {device}")
    for info in cameras:
        if device in (info.serial, info.ip, info.user_name, info.guid) and device:
            return info
    raise LookupError(f"no camera '{device}'")


def open(device: Union[str, int, DeviceInfo, None] = None, access: str = "control",
         timeout_ms: int = 500) -> "Camera":
    """Finds a camera by serial number, IP address, user-defined name or list index (the first one when None),
    and connects to it. Use it in a with statement so that it is disconnected at the end."""
    info = device if isinstance(device, DeviceInfo) else _select(devices(timeout_ms), device)
    return Camera(info, access)


# ---------------------------------------------------------------- frames
def _frame_array(width: int, height: int, pixel_format: int, buf: Any) -> np.ndarray:
    """The frame's samples as a NumPy array over buf (any object with the buffer protocol): (height, width, 3 or 4)
    for the RGB family, (height, 2 * width) bytes for YUV 4:2:2, (height, width) for mono and Bayer at 8 or 16
    bits a sample; packed formats as their bytes."""
    flat = np.frombuffer(buf, dtype=np.uint8)
    bits = (pixel_format >> 16) & 0xFF
    if pixel_format in (R.PIXEL_FORMATS["RGB8"], R.PIXEL_FORMATS["BGR8"]):
        return flat[: width * height * 3].reshape(height, width, 3)
    if pixel_format in (R.PIXEL_FORMATS["RGBa8"], R.PIXEL_FORMATS["BGRa8"]):
        return flat[: width * height * 4].reshape(height, width, 4)
    if pixel_format in (R.PIXEL_FORMATS["YUV422_8"], R.PIXEL_FORMATS["YUV422_8_UYVY"]):
        return flat[: width * height * 2].reshape(height, width * 2)
    if bits == 8:
        return flat[: width * height].reshape(height, width)
    if bits == 16:
        return flat[: width * height * 2].view("<u2").reshape(height, width)
    if bits == 32:
        return flat[: width * height * 4].view("<u4").reshape(height, width)
    return flat  # packed formats: the bytes as they came


_CONVERT_TARGETS = {"Mono8": (1, np.uint8), "Mono16": (2, np.uint16), "RGB8": (3, np.uint8), "BGR8": (3, np.uint8)}


def _convert(lib: Any, handle: int, data: np.ndarray, width: int, height: int, pixel_format: int, target: str,
             bit_depth: int = 0) -> np.ndarray:
    """ZV_ConvertPixelFormat of data (the frame's bytes) into a new array: (height, width, 3) for RGB8/BGR8,
    (height, width) uint8 for Mono8, uint16 for Mono16."""
    if target not in _CONVERT_TARGETS:
        raise ValueError(f"cannot convert to {target!r} (Mono8, Mono16, RGB8 or BGR8)")
    per_pixel, dtype = _CONVERT_TARGETS[target]
    src = np.ascontiguousarray(data).reshape(-1).view(np.uint8)
    out = np.empty(height * width * per_pixel, np.uint8)
    p = R.ZV_PIXEL_CONVERT_PARAM()
    p.nWidth, p.nHeight = width, height
    p.enSrcPixelType = pixel_format
    p.pSrcData = src.ctypes.data
    p.nSrcDataLen = src.nbytes
    p.enDstPixelType = R.PIXEL_FORMATS[target]
    p.nDstDataSize = out.nbytes
    p.nSrcBitDepth = bit_depth if 8 < bit_depth < 16 else 0
    p.pDstData = out.ctypes.data
    _check(lib.ZV_ConvertPixelFormat(handle, C.byref(p)), "ZV_ConvertPixelFormat", target)
    shaped = out.view(dtype)
    return shaped.reshape(height, width, 3) if per_pixel == 3 else shaped.reshape(height, width)


class Frame:
    """One image with its metadata. A frame taken from `Camera.grab()` or `Camera.get_frame()` lends the library's
    buffer: `array` is a view on it that is valid until the frame is released (at the next iteration, at the end of
    a with block, or by `release()`). `copy()` gives a frame that owns its pixels."""

    def __init__(self, rec: R.ZV_FRAME_OUT_INFO, camera: Optional["Camera"], owned: Optional[np.ndarray] = None):
        self._rec = rec
        self._camera = camera  # set while the buffer is lent out
        self.pixel_format: int = rec.enPixelType
        self.width: int = rec.nWidth
        self.height: int = rec.nHeight
        self.index: int = rec.nFrameIndex
        self.frame_rate: float = rec.fFrameRate
        self.offset_x: int = rec.nOffsetX
        self.offset_y: int = rec.nOffsetY
        self.lost_packets: int = rec.nLostPacket
        self.bits_per_pixel: int = rec.nBitsPerPixel
        # GigE: the camera's timestamp of the image in ticks, and its ticks per second (0 when unknown).
        self.timestamp: int = rec.nReserved3[0] | (rec.nReserved3[1] << 32)
        self.tick_frequency: int = rec.nReserved3[2]
        # Kept after release, for conversions of copies.
        self._owner: Optional["Camera"] = camera
        self._array: Optional[np.ndarray] = owned
        if owned is None:
            address = C.cast(rec.pBufAddr, C.c_void_p).value
            buf = (C.c_ubyte * rec.nFrameLen).from_address(address) if address and rec.nFrameLen else bytearray()
            self._array = _frame_array(self.width, self.height, self.pixel_format, buf)

    @property
    def array(self) -> np.ndarray:
        """The pixels: (height, width) uint8 or uint16 for mono formats, (height, width, 3) for RGB8."""
        if self._array is None:
            raise ValueError("frame already released; use copy() to keep its pixels")
        return self._array

    @property
    def image(self) -> np.ndarray:
        """The picture in its natural form: (height, width, 3) RGB uint8 for colour formats (Bayer, RGB family,
        YUV; converted by the library), (height, width) uint16 for mono deeper than 8 bits (packed ones unpacked,
        values unchanged), (height, width) uint8 for Mono8."""
        if self.pixel_format in R.COLOUR_FORMATS:
            if self.pixel_format == R.PIXEL_FORMATS["RGB8"]:
                return self.array
            return self.convert("RGB8")
        if self.pixel_format in R.DEEP_MONO_FORMATS:
            if self.array.ndim == 2 and self.array.dtype == np.uint16:
                return self.array
            return self.convert("Mono16")
        return self.array

    def convert(self, pixel_format: str = "RGB8") -> np.ndarray:
        """The frame converted by the library (ZV_ConvertPixelFormat) to "RGB8" or "BGR8" ((height, width, 3)),
        "Mono8" (luma for colour; deep frames by their real bit depth) or "Mono16" (deep mono, every bit kept)."""
        if self._owner is None:
            raise ValueError("a frame made outside a camera has no library handle to convert with")
        return _convert(self._owner._lib, self._owner.handle, self.array, self.width, self.height, self.pixel_format,
                        pixel_format, self.bits_per_pixel)

    @property
    def pixel_format_name(self) -> str:
        for name, code in R.PIXEL_FORMATS.items():
            if code == self.pixel_format:
                return name
        return f"0x{self.pixel_format:08X}"

    @property
    def held(self) -> bool:
        """True while the frame lends the library's buffer."""
        return self._camera is not None

    def copy(self) -> "Frame":
        """A frame with its own copy of the pixels, valid after this one is released."""
        frame = Frame(self._rec, None, owned=self.array.copy())
        frame._owner = self._owner
        return frame

    def release(self) -> None:
        """Gives the buffer back to the library (ZV_FreeFrame); the array view must not be used afterwards."""
        if self._camera is not None:
            camera, self._camera = self._camera, None
            self._array = None
            camera._free(self._rec)

    def __enter__(self) -> "Frame":
        return self

    def __exit__(self, *exc: object) -> None:
        self.release()

    def __repr__(self) -> str:
        return (f"Frame(index={self.index}, {self.width}x{self.height} {self.pixel_format_name}, "
                f"lost_packets={self.lost_packets})")


# ---------------------------------------------------------------- features
@dataclass(frozen=True)
class Feature:
    """What is known about one feature: its interface type ("IInteger", "IFloat", ...), access mode ("RW", "RO",
    ...), value and, by type, its range or entries."""

    name: str
    type: str
    access: str
    value: Optional[FeatureValue] = None
    min: Optional[float] = None
    max: Optional[float] = None
    inc: Optional[int] = None
    representation: Optional[str] = None
    entries: tuple[str, ...] = ()


@dataclass(frozen=True)
class Node:
    """One node of the feature tree (`Camera.tree()`); categories have children."""

    name: str
    display_name: str
    tooltip: str
    description: str
    visibility: str
    type: str
    access: str
    streamable: bool
    children: tuple["Node", ...] = ()

    def walk(self) -> Iterator["Node"]:
        """This node and every node below it, depth first."""
        yield self
        for c in self.children:
            yield from c.walk()


def _node(p: Any) -> Node:
    base = p[0]
    children: tuple[Node, ...] = ()
    if base.bIsCategory:
        cat = C.cast(p, C.POINTER(R.ZV_XML_CATEGORY_NODE))[0]
        children = tuple(_node(cat.pChildren[i]) for i in range(cat.nChildNum))

    def s(b: Optional[bytes]) -> str:
        return b.decode("utf-8", "replace") if b else ""

    return Node(s(base.pName), s(base.pDisplayName), s(base.pToolTip), s(base.pDescription),
                R.VISIBILITY_NAMES.get(base.enVisibility, "Undefined"),
                R.INTERFACE_TYPES.get(base.enInterfaceType, "Undefined"),
                R.ACCESS_MODE_NAMES.get(base.enAccessMode, "Undefined"), bool(base.bIsStreamable), children)


# ---------------------------------------------------------------- camera
class Camera:
    """A connected camera. Features by name: `cam["Width"]`, `cam["Width"] = 640`, `cam.execute("...")`;
    images: `grab()`, `get_frame()`, `on_frame()`; files: `save()`, `record()`."""

    def __init__(self, info: DeviceInfo, access: str = "control") -> None:
        if access not in R.ACCESS_MODES:
            raise ValueError(f"access must be one of {sorted(R.ACCESS_MODES)}")
        self.info = info
        self._lib = lib()
        self._types: dict[str, int] = {}
        self._keys: dict[str, bytes] = {}
        self._callback: Optional[Any] = None
        self._callback_error: Optional[BaseException] = None
        h = C.c_void_p()
        _check(self._lib.ZV_CreateDevice(C.byref(h), C.byref(info.record)), "ZV_CreateDevice")
        self._handle: Optional[int] = h.value
        status = self._lib.ZV_ConnectDevice(self._handle, R.ACCESS_MODES[access])
        if status != R.ZV_OK:
            self._lib.ZV_DeleteDevice(self._handle)
            self._handle = None
            raise ZvError(status, "ZV_ConnectDevice", info.serial)

    # -- lifetime
    def close(self) -> None:
        """Stops grabbing, disconnects and deletes the handle (also at the end of a with block)."""
        if self._handle is None:
            return
        h, lib_ = self._handle, self._lib
        if lib_.ZV_IsGrabbingStarted(h):
            lib_.ZV_StopGrabbing(h)
        lib_.ZV_DisconnectDevice(h)
        lib_.ZV_DeleteDevice(h)
        self._handle = None
        self._callback = None

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError("camera is closed")
        return self._handle

    @property
    def connected(self) -> bool:
        b = C.c_bool()
        _check(self._lib.ZV_GetConnectionStatus(self.handle, C.byref(b)), "ZV_GetConnectionStatus")
        return b.value

    # -- features
    def feature_type(self, name: str) -> str:
        """The feature's interface type: "IInteger", "IFloat", "IBoolean", "IEnumeration", "IString",
        "ICommand", ..."""
        return R.INTERFACE_TYPES.get(self._type(name), "Undefined")

    def _type(self, name: str) -> int:
        # The interface type and the encoded name are looked up once per feature: reads stay one C call.
        t = self._types.get(name)
        if t is None:
            v = C.c_uint32()
            key = name.encode()
            _check(self._lib.ZV_XML_GetNodeInterfaceType(self.handle, key, C.byref(v)),
                   "ZV_XML_GetNodeInterfaceType", name)
            self._keys[name] = key
            t = self._types[name] = v.value
        return t

    def __getitem__(self, name: str) -> FeatureValue:
        """The feature's value as int, float, bool or str (enumerations give the entry's name)."""
        t, h, key, L = self._type(name), self.handle, self._keys[name], self._lib
        if t == R.IFT_IINTEGER:
            iv = R.ZV_XML_INTVALUE()
            status = L.ZV_XML_GetIntValue(h, key, C.byref(iv))
            if status:
                raise ZvError(status, "ZV_XML_GetIntValue", name)
            return iv.nCurValue
        if t == R.IFT_IFLOAT:
            fv = R.ZV_XML_FLOATVALUE()
            _check(L.ZV_XML_GetFloatValue(h, key, C.byref(fv)), "ZV_XML_GetFloatValue", name)
            return fv.fCurValue
        if t == R.IFT_IBOOLEAN:
            b = C.c_bool()
            _check(L.ZV_XML_GetBoolValue(h, key, C.byref(b)), "ZV_XML_GetBoolValue", name)
            return b.value
        if t == R.IFT_IENUMERATION:
            ev = R.ZV_XML_ENUMVALUE_STR()
            _check(L.ZV_XML_GetEnumValueStr(h, key, C.byref(ev)), "ZV_XML_GetEnumValueStr", name)
            return _text(ev.chCurValue)
        if t == R.IFT_ISTRING:
            sv = R.ZV_XML_STRINGVALUE()
            _check(L.ZV_XML_GetStringValue(h, key, C.byref(sv)), "ZV_XML_GetStringValue", name)
            return _text(sv.chCurValue)
        raise TypeError(f"{name} is an {R.INTERFACE_TYPES.get(t, 'Undefined')} and has no value"
                        + ("; use execute()" if t == R.IFT_ICOMMAND else ""))

    def __setitem__(self, name: str, value: FeatureValue) -> None:
        """Sets the feature; the value's Python type must fit the feature's type (int for integers, a number
        for floats, bool for booleans, an entry name or its integer value for enumerations, str for strings)."""
        t, h, key, L = self._type(name), self.handle, name.encode(), self._lib
        if t == R.IFT_IINTEGER and isinstance(value, int) and not isinstance(value, bool):
            _check(L.ZV_XML_SetIntValue(h, key, value), "ZV_XML_SetIntValue", name)
        elif t == R.IFT_IFLOAT and isinstance(value, (int, float)) and not isinstance(value, bool):
            _check(L.ZV_XML_SetFloatValue(h, key, float(value)), "ZV_XML_SetFloatValue", name)
        elif t == R.IFT_IBOOLEAN and isinstance(value, bool):
            _check(L.ZV_XML_SetBoolValue(h, key, value), "ZV_XML_SetBoolValue", name)
        elif t == R.IFT_IENUMERATION and isinstance(value, str):
            _check(L.ZV_XML_SetEnumValueStr(h, key, value.encode()), "ZV_XML_SetEnumValueStr", name)
        elif t == R.IFT_IENUMERATION and isinstance(value, int) and not isinstance(value, bool):
            _check(L.ZV_XML_SetEnumValue(h, key, value), "ZV_XML_SetEnumValue", name)
        elif t == R.IFT_ISTRING and isinstance(value, str):
            _check(L.ZV_XML_SetStringValue(h, key, value.encode()), "ZV_XML_SetStringValue", name)
        else:
            raise TypeError(f"{name} is an {R.INTERFACE_TYPES.get(t, 'Undefined')}; "
                            f"cannot set it to a {type(value).__name__}")

    def execute(self, name: str) -> None:
        """Executes a command feature ("AcquisitionStart", "TriggerSoftware", ...)."""
        t = self._type(name)
        if t != R.IFT_ICOMMAND:
            raise TypeError(f"{name} is an {R.INTERFACE_TYPES.get(t, 'Undefined')}, not a command")
        _check(self._lib.ZV_XML_ExecuteCommand(self.handle, name.encode()), "ZV_XML_ExecuteCommand", name)

    def feature(self, name: str) -> Feature:
        """Type, access mode, value and range (integers, floats) or readable entries (enumerations)."""
        t, h, key, L = self._type(name), self.handle, name.encode(), self._lib
        am = C.c_uint32()
        _check(L.ZV_XML_GetNodeAccessMode(h, key, C.byref(am)), "ZV_XML_GetNodeAccessMode", name)
        type_name = R.INTERFACE_TYPES.get(t, "Undefined")
        access = R.ACCESS_MODE_NAMES.get(am.value, "Undefined")
        if access not in ("RO", "RW"):
            return Feature(name, type_name, access)
        if t == R.IFT_IINTEGER:
            iv = R.ZV_XML_INTVALUE()
            _check(L.ZV_XML_GetIntValue(h, key, C.byref(iv)), "ZV_XML_GetIntValue", name)
            return Feature(name, type_name, access, iv.nCurValue, iv.nMin, iv.nMax, iv.nInc,
                           R.REPRESENTATION_NAMES.get(iv.enRepresentation, "Undefined"))
        if t == R.IFT_IFLOAT:
            fv = R.ZV_XML_FLOATVALUE()
            _check(L.ZV_XML_GetFloatValue(h, key, C.byref(fv)), "ZV_XML_GetFloatValue", name)
            return Feature(name, type_name, access, fv.fCurValue, fv.fMin, fv.fMax)
        if t == R.IFT_IENUMERATION:
            ev = R.ZV_XML_ENUMVALUE_STR()
            _check(L.ZV_XML_GetEnumValueStr(h, key, C.byref(ev)), "ZV_XML_GetEnumValueStr", name)
            entries = tuple(_text(ev.chSupportValue[i].value) for i in range(ev.nSupportedNum))
            return Feature(name, type_name, access, _text(ev.chCurValue), entries=entries)
        if t in (R.IFT_IBOOLEAN, R.IFT_ISTRING):
            return Feature(name, type_name, access, self[name])
        return Feature(name, type_name, access)

    def tree(self) -> list[Node]:
        """The feature tree below the root category "Root"."""
        t = R.ZV_XML_NODE_TREE()
        _check(self._lib.ZV_XML_GetNodeTree(self.handle, C.byref(t)), "ZV_XML_GetNodeTree")
        return [_node(t.pNodeList[i]) for i in range(t.nNodeNum)]

    def description_xml(self) -> bytes:
        """The camera's GenICam description text."""
        n = C.c_uint()
        _check(self._lib.ZV_XML_GetGenICamXMLSize(self.handle, C.byref(n)), "ZV_XML_GetGenICamXMLSize")
        buf = (C.c_ubyte * n.value)()
        _check(self._lib.ZV_XML_GetGenICamXML(self.handle, buf, n.value), "ZV_XML_GetGenICamXML")
        return bytes(buf)

    def read_memory(self, address: int, length: int, port: int = R.PORT_DEVICE) -> bytes:
        """Reads camera registers or memory."""
        buf = (C.c_ubyte * length)()
        _check(self._lib.ZV_ReadMemory(self.handle, buf, address, length, port), "ZV_ReadMemory", hex(address))
        return bytes(buf)

    def write_memory(self, address: int, data: bytes, port: int = R.PORT_DEVICE) -> None:
        """Writes camera registers or memory."""
        buf = (C.c_ubyte * len(data)).from_buffer_copy(data)
        _check(self._lib.ZV_WriteMemory(self.handle, buf, address, len(data), port), "ZV_WriteMemory", hex(address))

    # -- grabbing
    @property
    def grabbing(self) -> bool:
        return bool(self._lib.ZV_IsGrabbingStarted(self.handle))

    def start(self) -> None:
        """Starts grabbing (frames then come from get_frame()/grab(), or go to the on_frame() callback)."""
        _check(self._lib.ZV_StartGrabbing(self.handle), "ZV_StartGrabbing")

    def stop(self) -> None:
        """Stops grabbing; re-raises the first exception that an on_frame() callback raised."""
        _check(self._lib.ZV_StopGrabbing(self.handle), "ZV_StopGrabbing")
        err, self._callback_error = self._callback_error, None
        if err is not None:
            raise err

    def get_frame(self, timeout_ms: int = 1000) -> Frame:
        """The next frame (ZV_E_TIMEOUT when none comes in time). Release it, or use it in a with block."""
        rec = R.ZV_FRAME_OUT_INFO()
        _check(self._lib.ZV_GetFrame(self.handle, C.byref(rec), timeout_ms), "ZV_GetFrame")
        return Frame(rec, self)

    def _free(self, rec: R.ZV_FRAME_OUT_INFO) -> None:
        if self._handle is not None:
            _check(self._lib.ZV_FreeFrame(self._handle, C.byref(rec)), "ZV_FreeFrame")

    def grab(self, count: Optional[int] = None, timeout_ms: int = 1000, copy: bool = False) -> Iterator[Frame]:
        """Yields count frames (endlessly when None), starting grabbing if it is not running and stopping it at
        the end if it started it. Each frame's buffer goes back to the library when the next one is requested;
        with copy=True every frame owns its pixels instead."""
        started = not self.grabbing
        if started:
            self.start()
        n = 0
        try:
            while count is None or n < count:
                frame = self.get_frame(timeout_ms)
                if copy:
                    owned = frame.copy()
                    frame.release()
                    frame = owned
                try:
                    yield frame
                finally:
                    frame.release()
                n += 1
        finally:
            if started and self._handle is not None and self.grabbing:
                self.stop()

    def on_frame(self, callback: Optional[Callable[[Frame], None]]) -> None:
        """Calls callback(frame) from the library's output thread for every frame while grabbing; the frame's
        array is valid during the call only (copy() what must be kept). Register before start(); None removes it."""
        if callback is None:
            self._callback = None
            _check(self._lib.ZV_RegisterImageCallBack(self.handle, R.IMAGE_CALLBACK(), None),
                   "ZV_RegisterImageCallBack")
            return

        def trampoline(p: Any, _user: Any) -> None:
            try:
                callback(Frame(R.ZV_FRAME_OUT_INFO.from_buffer_copy(p[0]), None))
            except BaseException as e:  # an exception must not unwind into the library's thread
                if self._callback_error is None:
                    self._callback_error = e

        cb = R.IMAGE_CALLBACK(trampoline)
        _check(self._lib.ZV_RegisterImageCallBack(self.handle, cb, None), "ZV_RegisterImageCallBack")
        self._callback = cb  # kept alive as long as the library may call it

    # -- image files
    def save(self, image: Union[Frame, np.ndarray], path: Union[str, os.PathLike], quality: int = 90,
             pixel_format: Optional[int] = None, raw_header: bool = False, bit_depth: int = 8) -> None:
        """Saves a frame, a 2-D uint8/uint16 array or a (height, width, 3) RGB uint8 array as BMP, JPEG, PNG, TIFF
        or RAW, chosen by the file extension. Colour frames (Bayer, RGB, YUV) are saved in colour; mono frames as
        8-bit grey, or with bit_depth=16 (PNG and TIFF) deep ones as 16-bit grey with their values unchanged."""
        arr, fmt, width, height = _image_of(image, pixel_format)
        ext = os.fspath(path).rsplit(".", 1)[-1].lower()
        if ext not in R.IMAGE_TYPES:
            raise ValueError(f"unknown image type '.{ext}' (bmp, jpg, png, tif or raw)")
        if bit_depth not in (8, 16):
            raise ValueError("bit_depth must be 8 or 16")
        p = R.ZV_SAVE_IMG_TO_FILE_PARAM()
        p.nPixelFormat = fmt
        p.pData = arr.ctypes.data
        p.nDataLen = arr.nbytes
        p.nWidth, p.nHeight = width, height
        p.enImageType = R.IMAGE_TYPES[ext]
        p.nQuality = quality
        encoded = os.fsencode(path)
        if len(encoded) >= 256:
            raise ValueError("image path longer than 255 bytes")
        p.pImagePath = encoded
        p.bRawHeaderEnabled = raw_header
        p.nOutputBitDepth = bit_depth
        if isinstance(image, Frame) and 8 < image.bits_per_pixel < 16:
            p.nSrcBitDepth = image.bits_per_pixel
        _check(self._lib.ZV_SaveImageToFile(self.handle, C.byref(p)), "ZV_SaveImageToFile", os.fspath(path))

    def convert(self, image: Union[Frame, np.ndarray], pixel_format: str = "RGB8",
                source_format: Optional[Union[int, str]] = None) -> np.ndarray:
        """An image converted by the library to "RGB8"/"BGR8" ((height, width, 3)), "Mono8" or "Mono16"; an array
        needs its source_format (a name such as "BayerRG8" or a code)."""
        if isinstance(image, Frame):
            return _convert(self._lib, self.handle, image.array, image.width, image.height, image.pixel_format,
                            pixel_format, image.bits_per_pixel)
        if source_format is None:
            raise ValueError("an array needs its source_format")
        code = R.PIXEL_FORMATS[source_format] if isinstance(source_format, str) else source_format
        arr = np.ascontiguousarray(image)
        if arr.ndim < 2:
            raise ValueError("a (height, width[, channels]) array is needed")
        # YUV 4:2:2 arrays hold two bytes a pixel in each row, as Frame.array gives them.
        yuv422 = code in (R.PIXEL_FORMATS["YUV422_8"], R.PIXEL_FORMATS["YUV422_8_UYVY"]) and arr.ndim == 2
        width = arr.shape[1] // 2 if yuv422 else arr.shape[1]
        return _convert(self._lib, self.handle, arr, width, arr.shape[0], code, pixel_format)

    def record(self, path: Union[str, os.PathLike], width: int, height: int, frame_rate: float = 25.0,
               pixel_format: Union[int, str] = "Mono8", fmt: str = "avi", raw_header: bool = True) -> "Recorder":
        """Starts recording into a Motion-JPEG AVI file (fmt="avi") or a raw stream (fmt="raw"); use the
        returned Recorder in a with block and write() frames to it."""
        return Recorder(self, path, width, height, frame_rate, pixel_format, fmt, raw_header)


def _image_of(image: Union[Frame, np.ndarray], pixel_format: Optional[int]) -> tuple[np.ndarray, int, int, int]:
    """The bytes to save, their pixel format, width and height."""
    if isinstance(image, Frame):
        return np.ascontiguousarray(image.array), image.pixel_format, image.width, image.height
    arr = np.ascontiguousarray(image)
    if arr.ndim == 3 and arr.shape[2] == 3 and arr.dtype == np.uint8:
        fmt = pixel_format if pixel_format is not None else R.PIXEL_FORMATS["RGB8"]
    elif arr.ndim == 2:
        fmt = pixel_format if pixel_format is not None else (
            R.PIXEL_FORMATS["Mono8"] if arr.dtype == np.uint8 else R.PIXEL_FORMATS["Mono16"])
    else:
        raise ValueError("a 2-D (height, width) image or a (height, width, 3) RGB uint8 image is needed")
    return arr, fmt, arr.shape[1], arr.shape[0]


_NO_FREE_BUFFER = 0x80000004


class Recorder:
    """A running recording (Camera.record()); write() adds frames, close() or the end of the with block stops it."""

    def __init__(self, camera: Camera, path: Union[str, os.PathLike], width: int, height: int, frame_rate: float,
                 pixel_format: Union[int, str], fmt: str, raw_header: bool) -> None:
        if fmt not in R.RECORD_FORMATS:
            raise ValueError("fmt must be 'avi' or 'raw'")
        code = R.PIXEL_FORMATS[pixel_format] if isinstance(pixel_format, str) else pixel_format
        self._camera = camera
        self._path = os.fsencode(path)  # referenced by the record while the recording starts
        p = R.ZV_RECORD_PARAM()
        p.enPixelType = code
        p.nWidth, p.nHeight = width, height
        p.nBpp = (code >> 16) & 0xFF
        p.fFrameRate = frame_rate
        p.enRecordFmtType = R.RECORD_FORMATS[fmt]
        p.strFilePath = self._path
        p.bRawHeaderEnabled = raw_header
        _check(camera._lib.ZV_StartRecord(camera.handle, C.byref(p)), "ZV_StartRecord", os.fspath(path))
        self._open = True
        self.frames = 0

    def write(self, image: Union[Frame, np.ndarray], timeout_ms: int = 5000) -> None:
        """Adds one frame (its bytes in the pixel format given at start). While the recorder's encoders are busy
        it waits for a free buffer, at most timeout_ms, then raises ZV_E_NO_FREE_BUFFER."""
        arr = np.ascontiguousarray(image.array if isinstance(image, Frame) else image)
        info = R.ZV_RECORD_FRAME_INFO(arr.ctypes.data, arr.nbytes)
        deadline = time.monotonic() + timeout_ms / 1000.0
        while True:
            status = self._camera._lib.ZV_RecordFrame(self._camera.handle, C.byref(info))
            if status != _NO_FREE_BUFFER or time.monotonic() >= deadline:
                break
            time.sleep(0.005)
        _check(status, "ZV_RecordFrame")
        self.frames += 1

    def close(self) -> None:
        if self._open:
            self._open = False
            _check(self._camera._lib.ZV_StopRecord(self._camera.handle), "ZV_StopRecord")

    def __enter__(self) -> "Recorder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
