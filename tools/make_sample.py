#!/usr/bin/env python3
"""Writes the sample network directory: the directory of the central bank
6:600/1 as a sysop would lay it out, with its configuration, a CONFIG.RA and
a netmail directory holding a draft to the bank, a question to the bank, a
message to another node and a person's mail.

    tools/make_sample.py [DIRECTORY]     (default: samples/network)

The bytes are fixed (no clock is read), so the output is the same on every
run; tests/scripts/sample_test.sh checks that the committed copy matches.
"""

import os
import struct
import sys

DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

# The moment every sample message was written: 5 March 2003, 09:07:00.
DATE_TEXT = b"05 Mar 03  09:07:00"
DOS_DATE = (2003 - 1980) * 512 + 3 * 32 + 5
DOS_TIME = 9 * 2048 + 7 * 32 + 0


def gb2312(text):
    return text.encode("gb2312")


def base62(value, width):
    digits = ""
    for _ in range(width):
        digits = DIGITS[value % 62] + digits
        value //= 62
    return digits.encode("ascii")


def field(data, width, fill):
    return data[:width].ljust(width, fill)


def draft_line(kind, payee, remitter, payee_bank, remitter_bank, amount, serial):
    """The 108-byte draft line, as the bank's user-side software writes it."""
    line = b"\x01KSID " + kind
    line += field(payee, 36, b" ") + field(remitter, 36, b" ")
    for net, node in (payee_bank, remitter_bank):
        line += base62(net, 3) + base62(node, 3)
    line += base62(amount, 4) + b"0000"
    line += base62(serial & 0xFFFF, 3) + base62(serial >> 16, 3)
    checksum = sum(line[7:105]) & 0xFFFF
    line += base62(checksum, 3)
    assert len(line) == 108
    return line


def header_words(origin, destination, attribute):
    return struct.pack(
        "<HHHHHHHHHHHHH",
        0,                # 164 times read
        destination[1],   # 166 destination node
        origin[1],        # 168 origin node
        0,                # 170 cost
        origin[0],        # 172 origin net
        destination[0],   # 174 destination net
        DOS_DATE,         # 176 date written
        DOS_TIME,         # 178
        0,                # 180 date arrived
        0,                # 182
        0,                # 184 reply to
        attribute,        # 186 attribute
        0,                # 188 next reply
    )


def stored_message(from_name, to_name, subject, origin, destination, text, attribute=0x0101):
    header = field(from_name, 36, b"\0") + field(to_name, 36, b"\0")
    header += field(subject, 72, b"\0") + field(DATE_TEXT, 20, b"\0")
    header += header_words(origin, destination, attribute)
    assert len(header) == 190
    return header + text


def intl(destination, origin):
    return b"\x01INTL 6:%d/%d 6:%d/%d\r" % (destination + origin)


def config_ra(message_base):
    """A CONFIG.RA of 1092 bytes; only the counted path at 995 is read."""
    data = bytearray(1092)
    data[995] = len(message_base)
    data[996:996 + len(message_base)] = message_base
    return bytes(data)


CONFIGURATION = (
    b"; The central bank of the sample network.\r\n"
    b"; Directories end with their separator; \\ and / both work.\r\n"
    b"\r\n"
    b"sysop    = Sample Sysop\r\n"
    b"address  = 6:600/1\r\n"
    b"netmail  = netmail\\\r\n"
    b"bankname = " + gb2312("Halvo银行") + b"\r\n"
    b"bankpath = bank\\\r\n"
    b"currency = Halvo\r\n"
    b"hudson   = 1\r\n"
)

CENTRAL = (600, 1)
MEMBER_A = (7, 1005)
MEMBER_B = (120, 34)


def sample_files():
    payee = gb2312("张三")
    remitter = gb2312("李四")
    draft = draft_line(b"S", payee, remitter, MEMBER_B, MEMBER_A, 800, 1)
    return {
        "vesk.CFG": CONFIGURATION,
        "CONFIG.RA": config_ra(b"msgbase"),
        # A draft from a user of 7/1005 to a user of 120/34, on its way
        # through the central bank.
        "netmail/1.MSG": stored_message(
            remitter, b"Morva Bank", b"Bank draft", MEMBER_A, CENTRAL,
            intl(CENTRAL, MEMBER_A) + draft + b"\rBank draft\r\0"),
        # A person writing to the bank: no draft line.
        "netmail/2.MSG": stored_message(
            b"Wang Wu", b"Morva Bank", b"Opening an account", MEMBER_B, CENTRAL,
            intl(CENTRAL, MEMBER_B) + b"How do I open an account?\r\0"),
        # A message for another node, waiting for the mailer.
        "netmail/3.MSG": stored_message(
            b"Sample Sysop", b"Zhao Liu", b"Hello", CENTRAL, MEMBER_B,
            intl(MEMBER_B, CENTRAL) + b"Greetings from the hub.\r\0"),
        # A person's mail to the sysop of this node.
        "netmail/4.MSG": stored_message(
            b"Zhao Liu", b"Sample Sysop", b"Re: Hello", MEMBER_B, CENTRAL,
            intl(CENTRAL, MEMBER_B) + b"Thank you.\r\0"),
    }


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "samples", "network")
    for name, data in sample_files().items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
