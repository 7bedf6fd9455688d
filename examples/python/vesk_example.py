"""The typical exchange with one Mifare Classic card through Vesk_RD, from
Python with the vesk_rd package (bindings/python; ctypes only).

    vesk_example.py [--library PATH] [PORT [KEY]]

PATH is libVesk_RD.so or Vesk_RD.dll (default: what vesk_rd finds:
$VESK_RD_LIBRARY, the installed layout, else the system's usual search).
PORT goes to Quen_ConnectVelm40 (default 1; the simulated reader takes 0 to
255). KEY is key A of sector 1 as 12 hex digits (default FFFFFFFFFFFF, the
factory key).

The example connects, detects the card, logs in to sector 1, reads block 2,
writes a text into it, reads it back and compares, halts the card and closes
the reader. Writing changes the card: try it on the simulated reader or on a
card you don't need.

Exit status: 0 success, 1 a call failed, 2 bad arguments.
"""
import argparse
import os
import sys

try:
    import vesk_rd
except ImportError:  # run from the source tree, the package not installed
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "python"))
    import vesk_rd

SECTOR, BLOCK = 1, 2
TEXT = b"Vesk_RD example!"  # 16 bytes


class Failed(Exception):
    pass


def attempt(action, call, *args):
    """Makes one call; on failure prints the return code and what the
    last-error record held (vesk_rd empties it before each call, so it is
    this call's) and raises Failed."""
    try:
        return call(*args)
    except vesk_rd.VeskError as error:
        if error.record_code == 0 and not error.text:
            record = "nothing recorded"
        else:
            record = 'record %d "%s"' % (error.record_code, error.text)
        print("vesk_example: %s failed: return code %d, %s" % (action, error.return_code, record), file=sys.stderr)
        raise Failed() from None


def hex_bytes(data):
    return "".join(" %02X" % b for b in data)


def exchange(reader, key):
    serial, answer = attempt("detecting the card", reader.request)
    # The bytes in the order Vesk_RD hands them out.
    print("card %s, answer %02X" % (serial.hex().upper(), answer))

    attempt("logging in to sector 1 with key A", reader.login, SECTOR, key, "a")
    print("logged in to sector %d with key A" % SECTOR)

    before = attempt("reading sector 1 block 2", reader.read_block, SECTOR, BLOCK)
    print("read: " + hex_bytes(before))

    attempt("writing sector 1 block 2", reader.write_block, SECTOR, BLOCK, TEXT)
    print("wrote:" + hex_bytes(TEXT))

    after = attempt("reading sector 1 block 2 back", reader.read_block, SECTOR, BLOCK)
    if after != TEXT:
        print("vesk_example: the block reads back as" + hex_bytes(after), file=sys.stderr)
        raise Failed()
    print("read back: the same 16 bytes")

    attempt("halting the card", reader.sleep)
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
    parser.add_argument("--library", help="libVesk_RD.so or Vesk_RD.dll (default: found by vesk_rd)")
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
        vesk_rd.load_library(args.library)
    except OSError as error:
        print("vesk_example: %s" % error, file=sys.stderr)
        return 1
    try:
        reader = attempt("connecting to the reader", vesk_rd.Reader, args.port, 115200)
    except Failed:
        return 1
    print("reader open on port %d" % args.port)

    try:
        exchange(reader, key)
        done = True
    except Failed:
        done = False

    reader.close()
    print("reader closed")
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main())
