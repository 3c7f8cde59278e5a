#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/: well-formed files and transfer
streams, and a few damaged ones, from which the fuzzers start. Run it again
after a change of a format; the output is the same every run."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def field(text, size):
    raw = text.encode("latin-1")[: size - 1]
    return raw + b"\0" * (size - len(raw))


def line(baud=1200, data=8, parity=0, echo=0, stop=1, xon=0):
    return struct.pack("<HBBBBB", baud, data, parity, echo, stop, xon)


# ---- KESTREL.CFG: 7-byte line group, nine 81-byte strings, two words, nine macros, port.
def settings(ln=None, init="ATE0 S7=60 S11=55 V1 X4 &D2!", macros=(), port=1,
             timeout=30, pause=2):
    out = ln or line()
    for text in (init, "ATDT", "!", "CONNECT", "BUSY", "VOICE", "NO CARRIER", "", "~~~+++~~~ATH0!"):
        out += field(text, 81)
    out += struct.pack("<HH", timeout, pause)
    for i in range(9):
        out += field(macros[i] if i < len(macros) else "", 81)
    out += bytes([port])
    assert len(out) == 1470
    return out


put("settings_file_fuzz", "defaults", settings())
put("settings_file_fuzz", "macros_9600_com2",
    settings(line(9600, 7, 2, 1, 0, 1), macros=["ATDT555~1234!", "~~~", "!" * 80], port=2))
put("settings_file_fuzz", "odd_values", settings(line(0, 255, 9, 7, 3, 2), port=0, timeout=65535))
put("settings_file_fuzz", "short_line_group", line(300, 4, 4, 1, 1, 1))
put("settings_file_fuzz", "unterminated", b"\x80\x25\x08\x00\x00\x00\x00" + b"A" * 1463)


# ---- KESTREL.DIR: 50 entries of service (25), phone (19), line group (7).
def entry(service, phone, ln):
    return field(service, 25) + field(phone, 19) + ln


def directory(entries):
    out = b"".join(entries)
    out += b"\0" * (50 * 51 - len(out))
    return out


put("directory_file_fuzz", "preset", directory([entry("", "", line(1200, 8, 0, 0, 1, 0))]))
put("directory_file_fuzz", "three_services", directory([
    entry("Local BBS", "555-1234", line(2400, 8, 0, 0, 0, 0)),
    entry("Test host", "127.0.0.1:2323", line(9600, 7, 2, 1, 1, 1)),
    entry("X" * 24, "9" * 18, line(300, 5, 3, 0, 1, 0))]))
put("directory_file_fuzz", "odd_values", directory(
    [entry("A" * 30, "B" * 30, line(65535, 200, 9, 5, 5, 5))[:51]] * 50))
put("directory_file_fuzz", "half_entry", entry("Half", "123", line())[:30])
