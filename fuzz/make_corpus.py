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


# ---- Transfer streams, in the line script's form (fuzz/line_script.h).
SOH, EOT, ACK, DLE, XON, XOFF, NAK, SYN, CAN, SUB = 1, 4, 6, 0x10, 0x11, 0x13, 0x15, 0x16, 0x18, 0x1A


def pause(quarters):
    """The bytes after it go quarters x 250 ms after the ones before."""
    out = b""
    while quarters > 0:
        n = min(quarters, 0x7F)
        out += bytes([0xFF, n])
        quarters -= n
    return out


def script(data):
    return data.replace(b"\xff", b"\xff\xff")


def forever(data):
    """The far end repeats data until the program stops."""
    return b"\xff\xfc" + data


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def block(number, data, crc=True, wx=False):
    data = data + bytes([SUB]) * (128 - len(data))
    body = bytes([number & 0xFF, 0xFF - (number & 0xFF)]) + data
    body += struct.pack(">H", crc16(data)) if crc else bytes([sum(data) & 0xFF])
    if not wx:
        return bytes([SOH]) + body
    out = bytes([SYN, SOH])
    for b in body:
        out += bytes([DLE, b ^ 0x40]) if b in (DLE, XON, XOFF, SYN) else bytes([b])
    return out


def pattern(n, seed=1):
    x = seed
    out = bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def blocks_of(data):
    return [data[i:i + 128] for i in range(0, len(data), 128)]


# The receiver offers 'W' three times 4 s apart, then 'C' three times 12 s
# apart, then NAK: a sender of CRC blocks answers after 12 s, one of checksum
# blocks after 48 s.
def xmodem_stream(data, crc=True, wx=False, first_wait=1):
    out = pause(first_wait)
    for i, chunk in enumerate(blocks_of(data)):
        out += script(block(i + 1, chunk, crc, wx)) + pause(2)
    return out + bytes([EOT]) + pause(2) + bytes([EOT])


put("xmodem_receive_fuzz", "crc_300", xmodem_stream(pattern(300), first_wait=49))
put("xmodem_receive_fuzz", "checksum_200", xmodem_stream(pattern(200, 2), crc=False, first_wait=193))
put("xmodem_receive_fuzz", "wxmodem_600", xmodem_stream(pattern(600, 3) + bytes([DLE, XON, XOFF, SYN]) * 4, wx=True))
put("xmodem_receive_fuzz", "crc_bad_block_then_good",
    pause(49) + script(block(1, pattern(128)))[:-1] + b"\x00" + pause(2)
    + script(block(1, pattern(128))) + pause(2) + bytes([EOT]) + pause(2) + bytes([EOT]))
put("xmodem_receive_fuzz", "cancel", pause(49) + bytes([CAN, CAN]))
put("xmodem_receive_fuzz", "block_then_old_block_forever",
    pause(49) + script(block(1, pattern(128))) + forever(pause(2) + script(block(1, pattern(128)))))
put("xmodem_receive_fuzz", "noise_forever", forever(b"\x00garbage"))


# Senders: the first byte is the file's length in fours; the receiver answers
# every block after half a second.
def acks(count, first=b"C"):
    out = first
    for _ in range(count + 1):
        out += pause(2) + bytes([ACK])
    return out


put("xmodem_send_fuzz", "crc_3_blocks", bytes([75]) + acks(3))
put("xmodem_send_fuzz", "checksum_2_blocks", bytes([64]) + acks(2, bytes([NAK])))
put("xmodem_send_fuzz", "crc_nak_then_ack", bytes([32]) + b"C" + pause(2) + bytes([NAK]) + acks(1, b""))
put("xmodem_send_fuzz", "empty_file", bytes([0]) + acks(0))
wx = b"W"
for i in range(1, 5):
    wx += pause(1) + bytes([ACK, i & 3])
put("xmodem_send_fuzz", "start_forever", bytes([75]) + forever(b"C"))
put("xmodem_send_fuzz", "ack_then_nak_forever", bytes([75]) + b"C" + pause(2) + bytes([ACK]) + forever(bytes([NAK])))
put("xmodem_send_fuzz", "wxmodem_3_blocks", bytes([90]) + wx + pause(1) + bytes([XOFF]) + pause(4) + bytes([XON]))


# ---- SEAlink: block 0 is the header (length, DOS date, time, name, program).
def sealink_header(length, name, date=0x5862, time=0x6000):
    h = struct.pack("<IHH", length, date, time) + field(name, 17) + field("MERLIN", 7)
    return h + b"\0" * (128 - len(h))


def sealink_file(name, data, crc=True):
    out = pause(1) + script(block(0, sealink_header(len(data), name), crc))
    for i, chunk in enumerate(blocks_of(data)):
        out += pause(1) + script(block(i + 1, chunk, crc))
    return out + pause(1) + bytes([EOT]) + pause(1) + bytes([EOT])


batch_end = pause(2) + bytes([EOT]) + pause(1) + bytes([EOT])
put("sealink_receive_fuzz", "one_file", sealink_file("REPORT.TXT", pattern(300)) + batch_end)
put("sealink_receive_fuzz", "two_files", sealink_file("A.DAT", pattern(129, 4))
    + sealink_file("B", b"") + batch_end)
put("sealink_receive_fuzz", "path_in_name", sealink_file("..\\..\\X.BAT", pattern(10)) + batch_end)
put("sealink_receive_fuzz", "dot_name", sealink_file("..", pattern(10)) + batch_end)
put("sealink_receive_fuzz", "header_forever", forever(pause(1) + script(block(0, sealink_header(300, "LOOP.DAT")))))


def reply(kind, number):
    return bytes([kind, number & 0xFF, 0xFF - (number & 0xFF)])


def sealink_replies(blocks):
    out = reply(ord("C"), 0)
    for n in range(blocks + 1):
        out += pause(1) + script(reply(ACK, n))
    out += pause(1) + script(reply(NAK, blocks + 1)) + pause(1) + script(reply(ACK, blocks + 1))
    return out


put("sealink_send_fuzz", "three_blocks", bytes([75]) + sealink_replies(3)
    + pause(2) + script(reply(NAK, 0)) + pause(1) + script(reply(ACK, 0)))
put("sealink_send_fuzz", "nak_block_2", bytes([96]) + reply(ord("C"), 0) + pause(1)
    + script(reply(ACK, 0) + reply(ACK, 1) + reply(NAK, 2)) + pause(2)
    + script(reply(ACK, 2) + reply(ACK, 3)) + pause(1) + script(reply(NAK, 4) + reply(ACK, 4)))
put("sealink_send_fuzz", "ack_0_forever", bytes([75]) + forever(script(reply(ACK, 0))))
put("sealink_send_fuzz", "plain_xmodem_replies", bytes([40]) + bytes([NAK]) + pause(1)
    + bytes([ACK]) + pause(1) + bytes([ACK]) + pause(1) + bytes([ACK]) + pause(1) + bytes([NAK, ACK]))


put("sealink_header_fuzz", "report", sealink_header(300, "REPORT.TXT") + b"C:\\DOCS\\REPORT.TXT")
put("sealink_header_fuzz", "long_name", sealink_header(0xFFFFFFFF, "X" * 16, 0, 0) + b"/tmp/averylongname.extension")
put("sealink_header_fuzz", "traversal", sealink_header(1, "../../etc/x") + b"..")


# ---- The user's terminal: keys, text and mouse reports as an xterm sends them.
ESC = b"\x1b"


def sgr_press(x, y, release=True):
    out = ESC + b"[<0;%d;%dM" % (x + 1, y + 1)
    return out + (ESC + b"[<0;%d;%dm" % (x + 1, y + 1) if release else b"")


put("key_decoder_fuzz", "arrows_and_text", ESC + b"[A" + ESC + b"[B" + ESC + b"OC" + ESC + b"[1;2D" + b"dir\r")
put("key_decoder_fuzz", "function_keys", ESC + b"OP" + ESC + b"[15~" + ESC + b"[24;2~" + ESC + b"[[E" + ESC + b"[Z")
put("key_decoder_fuzz", "editing_keys", ESC + b"[2~" + ESC + b"[3~" + ESC + b"[5~" + ESC + b"[6~" + ESC + b"[1~" + ESC + b"[F")
put("key_decoder_fuzz", "alt_and_escape", ESC + b"f" + ESC + ESC + b"[A" + ESC + "é".encode() + ESC + b"\x01" + ESC)
put("key_decoder_fuzz", "utf8_and_stray", "naïve €𝄞".encode() + b"\xe9\x80\xc0\xaf\x7f\x08\t")
put("key_decoder_fuzz", "double_click", sgr_press(9, 4) + sgr_press(9, 4) + sgr_press(9, 4) + sgr_press(2, 7))
put("key_decoder_fuzz", "x10_clicks", ESC + b"[M" + bytes([32, 33 + 4, 33 + 2]) + ESC + b"[M" + bytes([35, 33 + 4, 33 + 2]))
put("key_decoder_fuzz", "cut_sequences", ESC + b"[1;" + ESC + b"O" + ESC + b"[<0;3" + b"\r" + ESC + b"[" + b"1" * 40 + b"Ax")


# ---- Mode strings, and (the first six bytes) a line-settings record:
# port, rate (16 bits), parity, data bits, stop bits.
def record(port, baud, parity, bits, stop):
    return struct.pack("<BHBBB", port, baud, parity, bits, stop)


put("mode_string_fuzz", "two_digit", b"COM1:96,N,8,1")
put("mode_string_fuzz", "hundreds", b"COM2:192,E,7,2")
put("mode_string_fuzz", "full_rate_blanks", b" com1 : 38400 , s , 5 , 1.5 ")
put("mode_string_fuzz", "refused", b"COM1:1,N,8,1,")
put("mode_string_fuzz", "record_9600_8n1", record(1, 9600, 0, 8, 0))
put("mode_string_fuzz", "record_110_7e2", record(2, 110, 2, 7, 1))
put("mode_string_fuzz", "record_damaged", record(0, 1900, 9, 3, 7))
# 115200 and 230400 as the record stores them (the rate divided by ten).
put("mode_string_fuzz", "record_115200_8n1", record(1, 11520, 0, 8, 0))
put("mode_string_fuzz", "record_230400_7e2", record(2, 23040, 2, 7, 1))


# ---- The built-in modem's command lines (the whole input is also a dial string).
put("modem_command_fuzz", "init", b"ATE0 S7=60 S11=55 V1 X4 &D2\r")
put("modem_command_fuzz", "dial_telnet", b"ATDT127.0.0.1:2320\rATH\r")
put("modem_command_fuzz", "dial_raw_then_online", b"ATDT*10.0.0.5:4000\rATO\r+++ATH0\r")
put("modem_command_fuzz", "dial_ipv6_busy", b"ATX3DT[::1]:21\rATX0DTbbs.example.org:21\r")
put("modem_command_fuzz", "registers", b"ATS7=60S12=255 S7? S12?\rATS3=33S4=10\rATI!AT&F\r")
put("modem_command_fuzz", "quiet_digits", b"ATV0Q1\rATY\rATQ0\rATS40=1\rAT&C0&D1\r")
put("modem_command_fuzz", "backspace_overlong", b"ATS7=9\x08\x0812=40\rAT" + b"L" * 300 + b"\rAT\r")
put("modem_command_fuzz", "dial_string", b"T bbs.example.org : 2323")


# ---- A telnet server's bytes, in records of (bit 7: urgent data pending;
# bits 0-6: a length) and that many bytes.
IAC, DONT, DO, WONT, WILL, SB, DM, NOP, SE = 255, 254, 253, 252, 251, 250, 242, 241, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31


def iac(*codes):
    return bytes([IAC, *codes])


def records(*parts):
    out = b""
    for urgent, data in parts:
        while True:
            piece, data = data[:127], data[127:]
            out += bytes([(0x80 if urgent else 0) | len(piece)]) + piece
            if not data:
                break
    return out


put("telnet_client_fuzz", "bbs_login", records(
    (False, iac(WILL, ECHO) + iac(WILL, SGA) + iac(DO, TTYPE) + iac(DO, NAWS)
     + iac(SB, TTYPE, 1) + iac(SE) + b"Welcome\r\nlogin: \r\0"),
    (False, b"data with " + iac(IAC) + b" and " + iac(NOP) + b"a NOP\r\n")))
put("telnet_client_fuzz", "synch", records(
    (True, b"thrown away " + iac(IAC) + iac(WILL, ECHO) + iac(DM) + b"kept"),
    (False, b"after\r\n"), (True, b"never marked"), (False, b"back")))
put("telnet_client_fuzz", "binary_off_and_on", records(
    (False, iac(DONT, BINARY) + iac(WONT, BINARY) + b"text\r mode\r\0"),
    (False, iac(DO, BINARY) + iac(WILL, BINARY) + b"\r\xff\xff\x00")))
put("telnet_client_fuzz", "command_split", records(
    (False, b"a" + bytes([IAC])), (False, bytes([WILL])), (False, bytes([99]) + b"b" + bytes([IAC, SB])),
    (False, b"sub" + bytes([IAC])), (False, bytes([SE]) + b"c")))


# ---- ZMODEM: headers (hex, binary with CRC-16 or CRC-32) and subpackets.
import zlib

ZDLE = 0x18
ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF = range(12)
ZCRC, ZCHALLENGE = 13, 14
AWAIT = b"\xff\x00"  # the bytes after it wait until the program writes a byte


def zescape(data, escape_all=False):
    out, last = bytearray(), 0
    for b in data:
        low = b & 0x7F
        if b == ZDLE or low in (0x10, 0x11, 0x13) or (low == 0x0D and (last & 0x7F) == 0x40) \
                or (escape_all and (b & 0x60) == 0):
            out += bytes([ZDLE, b ^ 0x40])
            last = b ^ 0x40
        else:
            out.append(b)
            last = b
    return bytes(out)


def zpos(n):
    return struct.pack("<I", n)


def zflags(f0, f1=0, f2=0, f3=0):
    return bytes([f3, f2, f1, f0])


def zhex(kind, p):
    raw = bytes([kind]) + p
    out = b"**\x18B" + (raw + struct.pack(">H", crc16(raw))).hex().encode() + b"\r\x8a"
    return out + (b"" if kind in (ZACK, ZFIN) else b"\x11")


def zbin(kind, p, crc32=True, escape_all=False):
    raw = bytes([kind]) + p
    crc = struct.pack("<I", zlib.crc32(raw)) if crc32 else struct.pack(">H", crc16(raw))
    return b"*\x18" + (b"C" if crc32 else b"A") + zescape(raw + crc, escape_all)


def zsub(data, end, crc32=True, escape_all=False):
    covered = data + end
    crc = struct.pack("<I", zlib.crc32(covered)) if crc32 else struct.pack(">H", crc16(covered))
    return zescape(data, escape_all) + bytes([ZDLE]) + end + zescape(crc, escape_all) + (b"\x11" if end == b"k" else b"")


def zfile_stream(name, data, crc32=True, conversion=1, escape_all=False, damage_at=None):
    """A sender's bytes for one file: ZFILE, then (after our ZRPOS) the data
    in subpackets of 1 KiB and ZEOF."""
    info = name + b"\0" + str(len(data)).encode() + b" 14261713500 100644 0 1 " + str(len(data)).encode() + b"\0"
    out = script(zbin(ZFILE, zflags(conversion), crc32, escape_all) + zsub(info, b"k", crc32, escape_all)) + AWAIT
    # An empty file has no ZDATA: its ZEOF says it all.
    stream = zbin(ZDATA, zpos(0), crc32, escape_all) if data else b""
    for at in range(0, len(data), 1024):
        piece = data[at:at + 1024]
        end = b"h" if at + 1024 >= len(data) else b"i"
        wire = zsub(piece, end, crc32, escape_all)
        if damage_at is not None and at == damage_at:
            wire = wire[:5] + bytes([wire[5] ^ 1]) + wire[6:]
        stream += wire
    stream += zbin(ZEOF, zpos(len(data)), crc32, escape_all)
    out += script(stream) + AWAIT
    if damage_at is not None:
        out += AWAIT + script(zbin(ZDATA, zpos(damage_at), crc32, escape_all))
        for at in range(damage_at, len(data), 1024):
            piece = data[at:at + 1024]
            out += script(zsub(piece, b"h" if at + 1024 >= len(data) else b"i", crc32, escape_all))
        out += script(zbin(ZEOF, zpos(len(data)), crc32, escape_all)) + AWAIT
    return out


zend = script(zhex(ZFIN, zpos(0))) + AWAIT + b"OO"
put("zmodem_receive_fuzz", "one_file", b"\0" + AWAIT + zfile_stream(b"report.txt", pattern(3000, 5)) + zend)
put("zmodem_receive_fuzz", "two_files_crc16", b"\0" + AWAIT + zfile_stream(b"a.dat", pattern(129, 6), False)
    + zfile_stream(b"empty", b"", False) + zend)
put("zmodem_receive_fuzz", "damaged_then_again", b"\0" + AWAIT
    + zfile_stream(b"b.bin", pattern(2500, 7), damage_at=1024) + zend)
put("zmodem_receive_fuzz", "escaped_with_sinit", b"\x02" + AWAIT
    + script(zhex(ZSINIT, zflags(0x40)) + zsub(b"\0", b"k", False, True)) + AWAIT
    + zfile_stream(b"c.bin", pattern(700, 8), escape_all=True) + zend)
partial = b"the first part of a file"
whole = partial + pattern(600, 9)
put("zmodem_receive_fuzz", "resume", b"\x01" + AWAIT
    + script(zbin(ZFILE, zflags(3)) + zsub(b"partial.bin\0" + str(len(whole)).encode() + b"\0", b"k"))
    + AWAIT + script(zbin(ZCRC, zpos(zlib.crc32(partial)))) + AWAIT
    + script(zbin(ZDATA, zpos(len(partial))) + zsub(whole[len(partial):], b"h") + zbin(ZEOF, zpos(len(whole))))
    + AWAIT + zend)
put("zmodem_receive_fuzz", "cancel", b"\0" + AWAIT + script(zbin(ZFILE, zflags(1)) + zsub(b"x\0" b"10\0", b"k"))
    + AWAIT + bytes([CAN] * 8))
# Noise that trickles in for ever and never holds a header.
put("zmodem_receive_fuzz", "slow_noise_forever", b"\0" + forever(b"noise on the line"))
# A sender that offers the same empty file over and over: each copy is kept,
# but the receive must still end at its progress bound.
put("zmodem_receive_fuzz", "same_empty_file_forever", b"\0" + AWAIT
    + forever(script(zbin(ZFILE, zflags(1)) + zsub(b"empty\0" b"0\0", b"k") + zbin(ZEOF, zpos(0)))))
put("zmodem_receive_fuzz", "path_in_name", b"\0" + AWAIT + zfile_stream(b"../../etc/.x\x01", pattern(10, 10)) + zend)

# The receiver's side for our sender: the first byte is the first file's
# length in sixteens.
zr = script(zhex(ZRINIT, zflags(0x23)))
# Each file: ZRPOS for its ZFILE, ZRINIT for its ZEOF; ZFIN for ours.
zfile_answers = script(zhex(ZRPOS, zpos(0))) + AWAIT + pause(8) + zr + AWAIT
put("zmodem_send_fuzz", "two_files", bytes([60]) + AWAIT + zr + AWAIT + zfile_answers + zfile_answers
    + pause(2) + script(zhex(ZFIN, zpos(0))))
put("zmodem_send_fuzz", "rpos_crc_challenge", bytes([200]) + AWAIT + script(zhex(ZCHALLENGE, zpos(1234)))
    + AWAIT + zr + AWAIT + script(zhex(ZCRC, zpos(100))) + AWAIT + script(zhex(ZRPOS, zpos(0))) + pause(4)
    + script(zhex(ZRPOS, zpos(1024))) + pause(8) + zr + AWAIT + script(zhex(ZSKIP, zpos(0))) + pause(2)
    + script(zhex(ZFIN, zpos(0))))
put("zmodem_send_fuzz", "buffer_limit_crc16", bytes([100]) + AWAIT
    + script(zhex(ZRINIT, bytes([0x00, 0x04, 0, 0x01]))) + AWAIT + script(zhex(ZRPOS, zpos(0))) + AWAIT
    + pause(2) + script(zhex(ZACK, zpos(1024))) + pause(8) + zr + AWAIT + zfile_answers
    + pause(2) + script(zhex(ZFIN, zpos(0))))
# A receiver that answers our ZRQINIT with ZFIN for ever, never ZRINIT.
put("zmodem_send_fuzz", "fin_for_every_zrqinit", bytes([100]) + AWAIT + forever(script(zhex(ZFIN, zpos(0)))))
# A receiver that takes the file, then repeats its first ZRPOS for ever.
put("zmodem_send_fuzz", "same_zrpos_forever", bytes([100]) + AWAIT + zr + AWAIT
    + forever(script(zhex(ZRPOS, zpos(0)))))
put("zmodem_send_fuzz", "cancel", bytes([100]) + AWAIT + zr + AWAIT + script(zhex(ZRPOS, zpos(0))) + pause(1)
    + bytes([CAN] * 8))


# ---- YMODEM: block 0 (name, NUL, length...), 1K and 128-byte blocks, EOT, the empty block 0.
STX = 2


def yblock(number, data):
    size = 1024 if len(data) > 128 else 128
    # Block 0 is padded with NUL, data blocks with SUB.
    data = data + bytes([0 if number == 0 else SUB]) * (size - len(data))
    return bytes([STX if size == 1024 else SOH, number & 0xFF, 0xFF - (number & 0xFF)]) + data \
        + struct.pack(">H", crc16(data))


def yfile(name, data, length=True):
    info = name + b"\0" + (str(len(data)).encode() + b" 14261713500 100644" if length else b"")
    out = script(yblock(0, info)) + AWAIT + AWAIT
    for i, at in enumerate(range(0, len(data), 1024)):
        out += script(yblock(i + 1, data[at:at + 1024])) + AWAIT
    return out + bytes([EOT]) + AWAIT + bytes([EOT]) + AWAIT + AWAIT


yend = script(yblock(0, b"")) + AWAIT
put("ymodem_receive_fuzz", "two_files", AWAIT + yfile(b"a.txt", pattern(2500, 11)) + yfile(b"empty", b"") + yend)
put("ymodem_receive_fuzz", "no_length", AWAIT + yfile(b"raw.dat", pattern(300, 12), False) + yend)
# A sender that sends the same block 0 for ever, and one that sends an endless
# batch of the same empty file.
put("ymodem_receive_fuzz", "same_block0_forever", AWAIT + forever(script(yblock(0, b"x.dat\0" b"100"))))
put("ymodem_receive_fuzz", "same_empty_file_forever", AWAIT
    + forever(script(yblock(0, b"empty\0" b"0")) + pause(2) + bytes([EOT]) + pause(2) + bytes([EOT]) + pause(2)))
put("ymodem_receive_fuzz", "cancel", AWAIT + script(yblock(0, b"x\0" b"100")) + AWAIT + bytes([CAN, CAN]))

yack = AWAIT + bytes([ACK])
ynak = AWAIT + bytes([NAK])
# 2400 bytes: two 1K blocks and three of 128; the EOT refused once.
put("ymodem_send_fuzz", "one_file", bytes([150]) + b"C" + yack + b"C" + yack * 5 + ynak + yack + b"C" + yack)
# 320 bytes in checksum blocks, the first NAKed once.
put("ymodem_send_fuzz", "checksum_and_naks", bytes([20]) + bytes([NAK]) + yack + bytes([NAK]) + ynak + yack * 3
    + ynak + yack + bytes([NAK]) + yack)
put("ymodem_send_fuzz", "streaming", bytes([120]) + b"G" + yack + b"G" + pause(8) + bytes([NAK]) + yack + b"G" + yack)

put("zmodem_header_fuzz", "sz_start", b"rz\r" + zhex(ZRQINIT, zpos(0)) + zhex(ZRINIT, zflags(0x23)))
put("zmodem_header_fuzz", "binary_headers", zbin(ZFILE, zflags(1)) + zbin(ZDATA, zpos(0x18111310), False)
    + zbin(ZEOF, zpos(4096), True, True))
put("zmodem_header_fuzz", "subpacket", zsub(bytes(range(256)) + b"@\r" * 8, b"h")
    + zsub(b"\x18\x11\x13", b"k", False))
put("zmodem_header_fuzz", "file_info", b"../dir/.name\x01\0" b"12345 14261713500 100644 0 3 99999\0")


# ---- The ANSI terminal: two bytes of options (bit 0 of the first: UTF-8; bit 1:
# disturb rather than compare; the second: rows and seed), then the host's bytes.
put("ansi_emulator_fuzz", "bbs_screen", b"\x00\x17" + ESC + b"[0m" + ESC + b"[2J" + ESC + b"[1;1H"
    + ESC + b"[1;33;44m\xc9\xcd\xcd\xbb" + ESC + b"[2;1H\xba" + ESC + b"[5;37mHi" + ESC + b"[s"
    + ESC + b"[10;10H" + ESC + b"[7mx" + ESC + b"[u" + ESC + b"[6n\x0c\x01\x02\x9b")
put("ansi_emulator_fuzz", "vt100_full_screen", b"\x01\x17" + ESC + b"[?1h" + ESC + b"=" + ESC + b"[H"
    + ESC + b"[J" + ESC + b"[2;23r" + ESC + b"[23;1H\n\n" + ESC + b"M" + ESC + b"[3L" + ESC + b"[2M"
    + ESC + b"[5@" + ESC + b"[3P" + ESC + b"7" + ESC + b"(0lqk" + ESC + b"(B" + ESC + b"8"
    + ESC + b")0\x0eq\x0f" + ESC + b"[?25l" + ESC + b"[c" + ESC + b"[r\xc3\xa9\xe4\xb8\xad")
put("ansi_emulator_fuzz", "disturbed", b"\x03\x05" + (b"line\r\n" + ESC + b"[31;1m") * 20
    + ESC + b"]0;title\x07" + ESC + b"P1$q" + ESC + b"\\" + ESC + b"[?1049h" + ESC + b"[2J" + ESC + b"[?1049l")
put("ansi_emulator_fuzz", "long_sequences", b"\x00\x02" + ESC + b"[" + b";".join(b"%d" % i for i in range(20))
    + b"m" + ESC + b"[99999999999999999999H" + ESC + b"[38:2:1:2:3m" + ESC + b" G" + ESC + b"[6n")


# ---- A received file's name: the 17 bytes of the header's name field.
put("received_name_fuzz", "plain", field("REPORT.TXT", 17))
put("received_name_fuzz", "settings_file", field("kestrel.cfg", 17))
put("received_name_fuzz", "hidden", field(".bashrc", 17))
put("received_name_fuzz", "option", field("-rf", 17))
put("received_name_fuzz", "controls", b"A\x1b[2J\x07\x7f.TXT" + b"\0" * 6)
put("received_name_fuzz", "full_length", b"ABCDEFGHIJKL.TXTX")
put("received_name_fuzz", "path", field("..\\..\\AUTOEXEC.BAT", 17))
