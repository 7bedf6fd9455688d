#!/usr/bin/env python3
"""The typical exchange with one Mifare Classic card through Vesk_RD, from
Python with ctypes (standard library only).

    vesk_example.py [--library PATH] [PORT [KEY]]

PATH is libVesk_RD.so or Vesk_RD.dll (default: $VESK_RD_LIBRARY, else the
bare name, found by the system's usual search). PORT goes to
Quen_ConnectVelm40 (default 1; the simulated reader takes 0 to 255). KEY is
key A of sector 1 as 12 hex digits (default FFFFFFFFFFFF, the factory key).

The example connects, detects the card, logs in to sector 1, reads block 2,
writes a text into it, reads it back and compares, halts the card and closes
the reader. Writing changes the card: try it on the simulated reader or on a
card you don't need.

Exit status: 0 success, 1 a call failed, 2 bad arguments.
"""
import argparse
import ctypes
import os
import sys

SECTOR, BLOCK = 1, 2
BLOCK_SIZE, MESSAGE_SIZE = 16, 1024
TEXT = b"Vesk_RD example!"  # 16 bytes


def load(path):
    """Loads Vesk_RD and declares the functions used here.

    On 32-bit Windows the exports are __stdcall (WinDLL), except
    SetLastErrMsg: it takes variable arguments, so it is __cdecl (CDLL). On
    64-bit Windows and on Linux there is one convention and both are the same.
    """
    if sys.platform == "win32":
        lib, cdecl = ctypes.WinDLL(path), ctypes.CDLL(path)
    else:
        lib = cdecl = ctypes.CDLL(path)

    byte_p = ctypes.POINTER(ctypes.c_ubyte)
    i = ctypes.c_int
    for name, args in [
        ("Quen_GetLastErr", [ctypes.POINTER(i), ctypes.c_char_p]),
        ("Quen_ConnectVelm40", [i, i]),
        ("Quen_CloseVelm40", []),
        ("Quen_RequestCardExist", [byte_p, byte_p]),
        ("Quen_Login_With_UserKey", [i, byte_p, i]),
        ("Quen_ReadBlock", [i, i, byte_p]),
        ("Quen_WriteBlock", [i, i, byte_p]),
        ("Quen_SleepCard", []),
    ]:
        function = getattr(lib, name)
        function.argtypes, function.restype = args, i
    # Only the fixed arguments are declared; further ones would follow printf.
    cdecl.SetLastErrMsg.argtypes, cdecl.SetLastErrMsg.restype = [i, ctypes.c_char_p], i
    return lib, cdecl.SetLastErrMsg


class Failed(Exception):
    pass


class Vesk:
    def __init__(self, path):
        self.lib, self.set_last_err_msg = load(path)
        # The record starts as (-1, ""): start from an empty one.
        self.set_last_err_msg(0, b"")

    def call(self, action, name, *args):
        """Calls one export. On failure prints the return code and the
        last-error record, and raises Failed. Either way the record is
        emptied afterwards: Vesk_RD keeps only the last failure and some
        calls record nothing (Quen_WriteBlock never does), so what the record
        holds after the next call is that call's."""
        rc = getattr(self.lib, name)(*args)
        if rc != 0:
            code, message = ctypes.c_int(0), ctypes.create_string_buffer(MESSAGE_SIZE)
            self.lib.Quen_GetLastErr(ctypes.byref(code), message)
            if code.value == 0 and not message.value:
                record = "nothing recorded"
            else:
                # The texts are GBK (code page 936); .value stops at the NUL.
                text = message.value.decode("gbk", errors="backslashreplace")
                record = 'record %d "%s"' % (code.value, text)
            print("vesk_example: %s failed: return code %d, %s" % (action, rc, record), file=sys.stderr)
        self.set_last_err_msg(0, b"")
        if rc != 0:
            raise Failed()


def hex_bytes(data):
    return "".join(" %02X" % b for b in data)


def exchange(vesk, key):
    serial, answer = (ctypes.c_ubyte * 4)(), ctypes.c_ubyte(0)
    vesk.call("detecting the card", "Quen_RequestCardExist", serial, ctypes.byref(answer))
    # The bytes in the order Vesk_RD hands them out.
    print("card %s, answer %02X" % (bytes(serial).hex().upper(), answer.value))

    key_buffer = (ctypes.c_ubyte * 6)(*key)
    vesk.call("logging in to sector 1 with key A", "Quen_Login_With_UserKey", SECTOR, key_buffer, 0)
    print("logged in to sector %d with key A" % SECTOR)

    before = (ctypes.c_ubyte * BLOCK_SIZE)()
    vesk.call("reading sector 1 block 2", "Quen_ReadBlock", SECTOR, BLOCK, before)
    print("read: " + hex_bytes(before))

    vesk.call("writing sector 1 block 2", "Quen_WriteBlock", SECTOR, BLOCK, (ctypes.c_ubyte * BLOCK_SIZE)(*TEXT))
    print("wrote:" + hex_bytes(TEXT))

    after = (ctypes.c_ubyte * BLOCK_SIZE)()
    vesk.call("reading sector 1 block 2 back", "Quen_ReadBlock", SECTOR, BLOCK, after)
    if bytes(after) != TEXT:
        print("vesk_example: the block reads back as" + hex_bytes(after), file=sys.stderr)
        raise Failed()
    print("read back: the same 16 bytes")

    vesk.call("halting the card", "Quen_SleepCard")
    print("card halted")


def port_number(text):
    port = int(text)
    if not 0 <= port <= 65535:
        raise ValueError(text)
    return port


def main():
    # A console or pipe that can't show the Chinese texts gets escapes, not a traceback.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")

    parser = argparse.ArgumentParser(prog="vesk_example", description="The typical exchange with one card.")
    default = os.environ.get("VESK_RD_LIBRARY") or ("Vesk_RD.dll" if sys.platform == "win32" else "libVesk_RD.so")
    parser.add_argument("--library", default=default, help="libVesk_RD.so or Vesk_RD.dll (default: %(default)s)")
    parser.add_argument("port", nargs="?", type=port_number, default=1, metavar="PORT",
                        help="handed to Quen_ConnectVelm40, 0 to 65535 (default 1)")
    parser.add_argument("key", nargs="?", default="FFFFFFFFFFFF", metavar="KEY",
                        help="key A of sector 1, 12 hex digits (default FFFFFFFFFFFF)")
    args = parser.parse_args()
    try:
        key = bytes.fromhex(args.key)
    except ValueError:
        key = b""
    if len(key) != 6 or len(args.key) != 12:
        parser.error("KEY must be 12 hex digits")

    try:
        vesk = Vesk(args.library)
    except OSError as error:
        print("vesk_example: loading %s failed: %s" % (args.library, error), file=sys.stderr)
        return 1
    try:
        vesk.call("connecting to the reader", "Quen_ConnectVelm40", args.port, 115200)
    except Failed:
        return 1
    print("reader open on port %d" % args.port)

    try:
        exchange(vesk, key)
        done = True
    except Failed:
        done = False

    try:
        vesk.call("closing the reader", "Quen_CloseVelm40")
    except Failed:
        return 1
    print("reader closed")
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main())
