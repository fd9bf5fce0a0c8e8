#!/usr/bin/env python3
"""Writes the small .dlt fixtures that no DLT tool here writes (see README.md beside it).

Run from this folder: python3 make-fixtures.py. The output is fixed: no clock, no random
source without a seed.
"""
import random
import struct


def storage(seconds, micros, ecu):
    return b"DLT\x01" + struct.pack("<Ii", seconds, micros) + ecu.ljust(4, b"\0")


def message(payload, args, app, ctx, counter, ecu=None, version=1, big=False, info=0x41, tmsp=None):
    """A verbose log message (info level by default) from its standard header on."""
    htyp = (version << 5) | 0x01 | (0x02 if big else 0)
    body = b""
    if ecu is not None:
        htyp |= 0x04
        body += ecu.ljust(4, b"\0")
    if tmsp is not None:
        htyp |= 0x10
        body += struct.pack(">I", tmsp)
    body += bytes([info, args]) + app.ljust(4, b"\0") + ctx.ljust(4, b"\0") + payload
    return bytes([htyp, counter]) + struct.pack(">H", 4 + len(body)) + body


def string_arg(text, big):
    data = text.encode() + b"\0"
    order = ">" if big else "<"
    return struct.pack(order + "IH", 0x200, len(data)) + data


def uint32_arg(value, big):
    order = ">" if big else "<"
    return struct.pack(order + "II", 0x43, value)


def raw_arg(data, big):
    order = ">" if big else "<"
    return struct.pack(order + "IH", 0x400, len(data)) + data


def version_zero():
    """File transfers as three ECUs log them, big-endian, with the version bits 0: each file
    starts (FLST), sends its one package (FLDA) and ends (FLFI)."""
    out = b""
    counter = 0
    for n, (ecu, name, data) in enumerate([(b"ECU1", "boot.log", b"booted\n"),
                                           (b"ECU2", "crash.bin", bytes(range(40))),
                                           (b"ECU3", "notes.txt", b"all well\n")]):
        serial = 1000 + n
        parts = [
            [string_arg("FLST", True), uint32_arg(serial, True), string_arg(name, True),
             uint32_arg(len(data), True), string_arg("2019-05-06 10:11:12", True), uint32_arg(1, True),
             uint32_arg(1024, True), string_arg("FLST", True)],
            [string_arg("FLDA", True), uint32_arg(serial, True), uint32_arg(1, True), raw_arg(data, True),
             string_arg("FLDA", True)],
            [string_arg("FLFI", True), uint32_arg(serial, True), string_arg("FLFI", True)],
        ]
        for i, args in enumerate(parts):
            out += storage(1_557_137_472 + n, 250_000 * i, ecu)
            out += message(b"".join(args), len(args), b"FLTR", b"FILE", counter, ecu=ecu, version=0, big=True,
                           tmsp=123_400 + 2_500 * counter)
            counter += 1
    return out


def version_zero_carrying_dlt(traffic):
    """Two large messages with the version bits 0 whose raw argument is captured DLT traffic
    (a capture file's bytes, storage headers and all, then the same messages bare)."""
    out = b""
    for i, chunk in enumerate([traffic[: len(traffic) // 2], traffic[len(traffic) // 2:]]):
        payload = string_arg("captured", False) + raw_arg(chunk, False)
        out += storage(1_560_000_000 + i, 0, b"GW")
        out += message(payload, 2, b"TAP", b"DUMP", i, ecu=b"GW", version=0)
    return out


def without_storage_headers(capture):
    out = b""
    at = 0
    while at + 20 <= len(capture):
        length = struct.unpack(">H", capture[at + 18: at + 20])[0]
        out += capture[at + 16: at + 16 + length]
        at += 16 + length
    return out


def version_two():
    """Messages behind the storage header of the format's version 2 ("DLT" 0x02, a 9-byte
    time of 5 bytes of seconds and 4 of nanoseconds, the ECU id's length and the id), each a
    version 2 base header (its first byte's bits 5 to 7 hold the version) with a string."""
    out = b""
    for i, text in enumerate(["first v2 message", "second v2 message", "third v2 message"]):
        ecu = b"ECV2"
        seconds = 1_700_000_000 + i
        head = b"DLT\x02" + seconds.to_bytes(5, "big") + struct.pack(">I", 0) + bytes([len(ecu)]) + ecu
        arg = struct.pack(">IH", 0x200, len(text) + 1) + text.encode() + b"\0"
        # Base header: header type (verbose, with ECU, app and context ids, version 2), counter,
        # length; then message info, argument count, a 9-byte timestamp, and the ids.
        htyp = (2 << 5) | 0x04 | 0x08
        cond = bytes([0x41, 1]) + seconds.to_bytes(5, "big") + struct.pack(">I", 0)
        ext = bytes([len(ecu)]) + ecu + bytes([3]) + b"APP" + bytes([3]) + b"CTX"
        length = 4 + 1 + 2 + len(cond) + len(ext) + len(arg)
        out += head + bytes([htyp, 0, 0, 0, i]) + struct.pack(">H", length) + cond + ext + arg
    return out


def random_between(capture):
    """The capture's messages with 80 random bytes (none of them a storage header's pattern)
    between each two."""
    rng = random.Random(69)
    out = b""
    at = 0
    while at < len(capture):
        if at:
            noise = bytes(rng.randrange(256) for _ in range(80))
            assert b"DLT" not in noise
            out += noise
        length = struct.unpack(">H", capture[at + 18: at + 20])[0]
        out += capture[at: at + 16 + length]
        at += 16 + length
    return out


def main():
    example = open("example-user-capture.dlt", "rb").read()
    daemon = open("daemon-capture.dlt", "rb").read()
    open("version-0.dlt", "wb").write(version_zero())
    open("version-0-carrying-dlt.dlt", "wb").write(
        version_zero_carrying_dlt(daemon + without_storage_headers(daemon)))
    open("version-2.dlt", "wb").write(version_two())
    open("random-between.dlt", "wb").write(random_between(daemon))
    open("raw-stream.dlt", "wb").write(without_storage_headers(example))


if __name__ == "__main__":
    main()
