"""Vesk_RD from Python: Mifare Classic cards through the twelve exports of
libVesk_RD.so / Vesk_RD.dll, with ctypes only.

    import vesk_rd

    with vesk_rd.Reader(port=1, baud=115200) as reader:
        serial, answer = reader.request()
        reader.login(1, bytes.fromhex("FFFFFFFFFFFF"), key_type="a")
        data = reader.read_block(1, 2)
        reader.write_block(1, 2, b"Vesk_RD example!")
        reader.sleep()

Failures raise VeskError, carrying the return code and what the last-error
record holds (its code and its text decoded from GBK). The record is emptied
before each call, so a failure that records nothing (Quen_WriteBlock never
records) shows as record code 0 with an empty text, never as an older failure.

The library is found, in this order: the path in VESK_RD_LIBRARY; the
installed layout (this package inside an installed Vesk_RD, the library in
its lib/ or bin/ folder); the system loader (libVesk_RD.so.1, Vesk_RD.dll).
The raw exports are available through load_library() for anything the
Reader does not cover.
"""
from __future__ import annotations

import ctypes
import glob
import os
import sys
import threading
from typing import Dict, List, Optional, Tuple, Union

__all__ = [
    "BLOCK_SIZE",
    "KEY_SIZE",
    "MESSAGE_SIZE",
    "SERIAL_SIZE",
    "Library",
    "LibraryNotFoundError",
    "Reader",
    "VeskError",
    "library_candidates",
    "load_library",
    "preload_reader",
]

SERIAL_SIZE = 4
KEY_SIZE = 6
BLOCK_SIZE = 16
MESSAGE_SIZE = 1024

PathLike = Union[str, "os.PathLike[str]"]

_WINDOWS = sys.platform == "win32"
_LIBRARY_NAMES = ["Vesk_RD.dll"] if _WINDOWS else ["libVesk_RD.so.1", "libVesk_RD.so"]
_READER_NAME = "RfReader.dll" if _WINDOWS else "libRfReader.so"

# What the library's own return codes mean, by export; the other nonzero
# values come from the reader library.
_MEANINGS = {
    ("Quen_ConnectVelm40", -1): "the reader library (%s) could not be loaded" % _READER_NAME,
    ("Quen_ConnectVelm40", -2): "the reader library lacks one of its twelve entry points",
    ("Quen_ControlBuzzer", -1): "the reader is not open",
    ("MF_ReadSeriesNo", -2): "no card answered",
    ("Quen_RequestCardExist", -2): "no card answered",
    ("Quen_Login_With_UserKey", -2): "no card answered",
    ("Quen_Login_With_UserKey", -3): "loading the key failed",
    ("Quen_Login_With_UserKey", -4): "the key was not accepted",
    ("Quen_ReadBlock", -5): "reading the block failed",
    ("Quen_WriteBlock", -6): "writing the block failed",
    ("Quen_SleepCard", -7): "halting the card failed",
}


class VeskError(Exception):
    """A Vesk_RD call failed.

    function     the export that failed, e.g. "Quen_Login_With_UserKey"
    return_code  what it returned
    record_code  the last-error record's code after the call (0: nothing recorded)
    text         the record's text, decoded from GBK ("" if nothing recorded)
    """

    def __init__(self, function: str, return_code: int, record_code: int, text: str) -> None:
        self.function = function
        self.return_code = return_code
        self.record_code = record_code
        self.text = text
        meaning = _MEANINGS.get((function, return_code))
        if function == "Quen_ConnectVelm40" and (record_code != 0 or text):
            # rf_init's own negative result, which may be -1 or -2 too.
            meaning = "the reader library could not open the reader"
        elif meaning is None and return_code == -1:
            meaning = "the reader is not open"
        what = "return code %d" % return_code
        if meaning:
            what += " (%s)" % meaning
        if record_code == 0 and not text:
            record = "nothing recorded"
        else:
            record = 'record %d "%s"' % (record_code, text)
        super().__init__("%s failed: %s, %s" % (function, what, record))


class LibraryNotFoundError(OSError):
    """libVesk_RD.so / Vesk_RD.dll could not be loaded; `tried` lists what was
    tried, each with the loader's reason."""

    def __init__(self, tried: List[Tuple[str, str]]) -> None:
        self.tried = tried
        lines = ["Vesk_RD could not be loaded; tried:"]
        lines += ["  %s: %s" % (name, reason) for name, reason in tried]
        lines.append("Set VESK_RD_LIBRARY to the library's full path.")
        super().__init__("\n".join(lines))


def _installed_candidates(package_dir: str) -> List[str]:
    """Where the library lies when this package is the copy an install of
    Vesk_RD carries: <prefix>/share/Vesk_RD/bindings/python/vesk_rd on Linux,
    <folder>/bindings/python/vesk_rd in a Windows zip."""
    bindings = os.path.dirname(os.path.dirname(package_dir))
    if os.path.basename(bindings) != "bindings":
        return []
    root = os.path.dirname(bindings)
    if _WINDOWS:
        return [os.path.join(root, "bin", "Vesk_RD.dll")]
    if os.path.basename(root) != "Vesk_RD" or os.path.basename(os.path.dirname(root)) != "share":
        return []
    prefix = os.path.dirname(os.path.dirname(root))
    found: List[str] = []
    # lib, lib64 or lib/<multiarch>, as the install chose.
    for pattern in ("lib*/libVesk_RD.so.1", "lib/*/libVesk_RD.so.1"):
        found += sorted(glob.glob(os.path.join(glob.escape(prefix), pattern)))
    return found


def library_candidates() -> List[str]:
    """The paths and names load_library() tries, in order."""
    explicit = os.environ.get("VESK_RD_LIBRARY")
    if explicit:
        return [explicit]
    package_dir = os.path.dirname(os.path.abspath(__file__))
    return _installed_candidates(package_dir) + list(_LIBRARY_NAMES)


class Library:
    """One loaded Vesk_RD with its twelve exports declared.

    The exports are attributes under their own names (lib.Quen_ReadBlock,
    ...), with argtypes and restype set. On 32-bit Windows the eleven with
    fixed arguments are stdcall (WinDLL) and SetLastErrMsg is cdecl (CDLL);
    elsewhere there is one convention.
    """

    def __init__(self, path: str) -> None:
        self.path = path
        if _WINDOWS:
            self._stdcall = ctypes.WinDLL(path)
            self._cdecl = ctypes.CDLL(path)
        else:
            self._stdcall = self._cdecl = ctypes.CDLL(path)
        i, byte_p = ctypes.c_int, ctypes.POINTER(ctypes.c_ubyte)
        for name, args in [
            ("Quen_GetLastErr", [ctypes.POINTER(i), ctypes.c_char_p]),
            ("GetMFLastErr", []),
            ("Quen_ConnectVelm40", [i, i]),
            ("Quen_CloseVelm40", []),
            ("Quen_ControlBuzzer", []),
            ("MF_ReadSeriesNo", [byte_p]),
            ("Quen_RequestCardExist", [byte_p, byte_p]),
            ("Quen_Login_With_UserKey", [i, byte_p, i]),
            ("Quen_ReadBlock", [i, i, byte_p]),
            ("Quen_WriteBlock", [i, i, byte_p]),
            ("Quen_SleepCard", []),
        ]:
            function = getattr(self._stdcall, name)
            function.argtypes, function.restype = args, i
            setattr(self, name, function)
        # Only the fixed arguments are declared: a format is stored through
        # printf, so a text of one's own needs every % doubled.
        self.SetLastErrMsg = self._cdecl.SetLastErrMsg
        self.SetLastErrMsg.argtypes, self.SetLastErrMsg.restype = [i, ctypes.c_char_p], i

    def last_error(self) -> Tuple[int, str]:
        """The record's code and its text, decoded from GBK."""
        code, message = ctypes.c_int(0), ctypes.create_string_buffer(MESSAGE_SIZE)
        self.Quen_GetLastErr(ctypes.byref(code), message)
        return code.value, message.value.decode("gbk", errors="backslashreplace")

    def clear_last_error(self) -> None:
        """Empties the record to (0, "")."""
        self.SetLastErrMsg(0, b"")


_libraries: Dict[str, Library] = {}
_default: Optional[Library] = None
_preloaded: List[ctypes.CDLL] = []
# Vesk_RD's state is process-wide and unlocked: one call (with its record
# read) at a time, and one connected Reader.
_lock = threading.RLock()
_connected: Optional["Reader"] = None


def load_library(path: Optional[PathLike] = None) -> Library:
    """Loads Vesk_RD from `path`, or else from the first of
    library_candidates() that loads. Each library is loaded once per process.
    Raises LibraryNotFoundError naming everything tried."""
    global _default
    with _lock:
        if path is None and _default is not None:
            return _default
        candidates = [os.fspath(path)] if path is not None else library_candidates()
        tried: List[Tuple[str, str]] = []
        for candidate in candidates:
            if candidate in _libraries:
                library = _libraries[candidate]
            else:
                try:
                    library = Library(candidate)
                except (OSError, AttributeError) as error:
                    tried.append((candidate, str(error) or type(error).__name__))
                    continue
                _libraries[candidate] = library
            # The first library loaded serves every later Reader without
            # `library`: a second copy would be a second, separate state.
            if _default is None:
                _default = library
            return library
        raise LibraryNotFoundError(tried)


def preload_reader(path: PathLike) -> None:
    """Loads a reader library by its full path, so that Vesk_RD's first
    connect binds it (Linux: matched by its SONAME libRfReader.so; Windows:
    a loaded module named RfReader.dll). Vesk_RD binds a reader library once
    per process: call this before the first connect."""
    path = os.fspath(path)
    with _lock:
        _preloaded.append(ctypes.WinDLL(path) if _WINDOWS else ctypes.CDLL(path))


def _int32(name: str, value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not -(2**31) <= value < 2**31:
        raise ValueError("%s %d is outside the 32-bit range" % (name, value))
    return value


def _buffer(name: str, data: bytes, size: int) -> "ctypes.Array[ctypes.c_ubyte]":
    try:
        raw = bytes(memoryview(data))
    except TypeError:
        raise TypeError("%s must be bytes-like, not %s" % (name, type(data).__name__)) from None
    if len(raw) != size:
        raise ValueError("%s must be %d bytes, not %d" % (name, size, len(raw)))
    return (ctypes.c_ubyte * size).from_buffer_copy(raw)


class Reader:
    """The reader, open from construction to close() (or the end of a `with`).

    Vesk_RD holds one reader handle per process, so one Reader is connected
    at a time; connecting a second while the first is open raises
    RuntimeError. Sectors and blocks go to Vesk_RD unchanged: block address
    (sector * 4 + block) mod 256.
    """

    def __init__(self, port: int = 1, baud: int = 115200, *, library: Optional[PathLike] = None) -> None:
        global _connected
        port, baud = _int32("port", port), _int32("baud", baud)
        self._lib = load_library(library)
        self._open = False
        with _lock:
            if _connected is not None:
                raise RuntimeError("another vesk_rd.Reader is connected: close it first")
            self._call("Quen_ConnectVelm40", port, baud)
            self._open = True
            _connected = self

    @property
    def library(self) -> Library:
        return self._lib

    @property
    def closed(self) -> bool:
        return not self._open

    def _call(self, name: str, *args: object) -> None:
        with _lock:
            self._lib.clear_last_error()
            rc = getattr(self._lib, name)(*args)
            if rc != 0:
                code, text = self._lib.last_error()
                raise VeskError(name, rc, code, text)

    def _check_open(self) -> None:
        if not self._open:
            raise ValueError("the reader is closed")

    def request(self) -> Tuple[bytes, int]:
        """Detects and selects the card: (serial, answer). serial is 4 bytes
        in the card's UID order; answer the selection's answer byte (SAK)."""
        self._check_open()
        serial, answer = (ctypes.c_ubyte * SERIAL_SIZE)(), ctypes.c_ubyte(0)
        self._call("Quen_RequestCardExist", serial, ctypes.byref(answer))
        return bytes(serial), answer.value

    def login(self, sector: int, key: bytes, key_type: str = "a") -> None:
        """Selects the card and authenticates `sector` with the 6-byte key,
        as key A ("a") or key B ("b")."""
        self._check_open()
        sector = _int32("sector", sector)
        key_buffer = _buffer("key", key, KEY_SIZE)
        kind = key_type.lower() if isinstance(key_type, str) else key_type
        if kind not in ("a", "b"):
            raise ValueError('key_type must be "a" or "b", not %r' % (key_type,))
        self._call("Quen_Login_With_UserKey", sector, key_buffer, 1 if kind == "b" else 0)

    def read_block(self, sector: int, block: int) -> bytes:
        """The 16 bytes of block `block` of `sector`."""
        self._check_open()
        sector, block = _int32("sector", sector), _int32("block", block)
        data = (ctypes.c_ubyte * BLOCK_SIZE)()
        self._call("Quen_ReadBlock", sector, block, data)
        return bytes(data)

    def write_block(self, sector: int, block: int, data: bytes) -> None:
        """Writes 16 bytes into block `block` of `sector`."""
        self._check_open()
        sector, block = _int32("sector", sector), _int32("block", block)
        self._call("Quen_WriteBlock", sector, block, _buffer("data", data, BLOCK_SIZE))

    def sleep(self) -> None:
        """Halts the card."""
        self._check_open()
        self._call("Quen_SleepCard")

    def close(self) -> None:
        """Closes the reader; closing again does nothing."""
        global _connected
        with _lock:
            if not self._open:
                return
            self._open = False
            if _connected is self:
                _connected = None
            self._lib.Quen_CloseVelm40()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_open", False):
            try:
                self.close()
            except Exception:
                pass
