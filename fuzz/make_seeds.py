#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz corpora (fuzz/corpus/<target>/seed-*)
from the sample score files and the shapes the tests use. Inputs that once
found a fault are kept beside them under other names and are never rewritten."""
import os
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ram0 = os.path.join(top, "tools", "ram0")
corpus = os.path.join(top, "fuzz", "corpus")


def put(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def sample(name):
    with open(os.path.join(ram0, name), "rb") as f:
        return f.read()


def timed(*parts):
    """A timed line: bytes parts arrive at once, int parts are waits (1..128 steps)."""
    out = bytearray()
    for p in parts:
        if isinstance(p, int):
            out.append(0x80 | (p - 1))
            continue
        for i in range(0, len(p), 128):
            chunk = p[i:i + 128]
            out.append(len(chunk) - 1)
            out += chunk
    return bytes(out)


def block(number, data):
    data = data.ljust(128, b"\x1a")
    return bytes([1, number & 0xFF, ~number & 0xFF]) + data + bytes([sum(data) & 0xFF])


def blocks(data):
    return [block(i + 1, data[i * 128:(i + 1) * 128]) for i in range((len(data) + 127) // 128)]


scores = ["PUZZLE.SCR", "QUOTES.SCR", "RACER.SCR", "ZERO.SCR", "lower.scr", "BROKEN.SCR"]

# Reply lines and lines without a code.
for i, line in enumerate([b"200 OK", b"125 Sending", b"999 x", b"200", b"20a OK", b"-20 x", b"\xff00 x"]):
    put("reply_code", str(i), line)

# Shell lines, whole, in pieces, with waits between and control bytes in them.
put("read_line", "greeting", timed(b"220 Shell ready\r\n"))
put("read_line", "listing", timed(b"/ram0\r\n", 3, b"PUZZLE.SCR\r\nZERO.S", 20, b"CR\r\n200 OK\r\n"))
put("read_line", "control", timed(b"1\x002\x1b3\x7f\xff\r", 101, b"\r\r\n"))

# Transfers of the sample files, and damaged ones.
for name in ["PUZZLE.SCR", "QUOTES.SCR"]:
    put("xmodem", name, timed(*blocks(sample(name)), b"\x04"))
b = blocks(sample("PUZZLE.SCR"))
bad = bytearray(b[0])
bad[50] ^= 0x10
put("xmodem", "bad-checksum-then-good", timed(bytes(bad), 15, *b, b"\x04"))
put("xmodem", "repeat-and-wait", timed(b[0], 100, b[0], b[1], 20, b"\x04"))
put("xmodem", "stall-in-block", timed(b[0][:60], 15, b[0], b[1], b"\x04"))
put("xmodem", "silence", timed(128, 128))
put("xmodem", "cancel-in-block", timed(b[0], b[1][:60] + b"\x18\x18550 cancelled\r\n", 30))
put("xmodem", "cancel-after-soh", timed(b[0], b"\x01\x18\x18550 cancelled\r\n", 30))

# Score files as received: the first byte 0 keeps the rest as it is.
for name in scores:
    put("score_file", name, b"\x00" + sample(name).ljust(((len(sample(name)) + 127) // 128) * 128, b"\x1a"))
put("score_file", "table", b"\x01Free line\r\nID,GAMENAME,SCORE,CODE\r\n5,Game,100,AB\r\n")
put("score_file", "values", b"\x02Game\r\nID=5\r\nSCORE=100\r\nCODE=AB\r\n")

# Answer pages.
for i, page in enumerate([b"HTTP/1.0 200 OK\r\n\r\n<HTML><TITLE>SUCCESS</TITLE></HTML>",
                          b"<TITLE>ERROR</TITLE>", b"</TITLE>", b"abcdefgh</TITLE>",
                          b"</TITLE><TITLE>x</TITLE>", b"<title>SUCCESS</title>"]):
    put("page_title", str(i), page)

# INI files: key choice, value length, value, file.
def ini(key, value, text):
    return bytes([key, len(value)]) + value + text
put("inifile", "plain", ini(0, b"Taro", b"[Pelnor]\r\nName=Taro Y\r\nEMail=a@b\r\n;Comment=x\r\n\r\n[Other]\r\nName=o\r\n"))
put("inifile", "crlf-value", ini(1, b"evil\r\nCOMPort=/dev/sda\nx\ry", b"[Pelnor]\nName=a\n"))
put("inifile", "lone-cr", ini(2, b"[Other]", b"[P]\r\nName=ab\rEMail=x\r\n[Pelnor]\r\nComment=c\r"))
put("inifile", "sjis", ini(5, b"\x83\x5c\x83\x74", b"[pelnor]\r\n  name = \x83\x5B \r\n[other]\r\nNAME=x"))

# Requests as the program and hostile clients send them; the first byte
# chooses the pieces.
body = b"game=12&score=980&name=%83e%83X%83g&mail=a%40b&code=AB12&comment=hi+there"
post = b"POST /~orvik/witch/ranking.cgi HTTP/1.0\nHost: www.orvik.example\nContent-length: %d\n\n" % len(body) + body + b"\n"
put("ranking_request", "post", b"\x00" + post)
put("ranking_request", "post-crlf", b"\x07" + post.replace(b"\n", b"\r\n"))
put("ranking_request", "get", b"\x03GET / HTTP/1.0\r\n\r\n")
put("ranking_request", "two-lengths", b"\x01POST /x HTTP/1.0\nContent-length: 3\nContent-Length: 4\n\nabcd")
put("ranking_request", "bad-length", b"\x02POST /x HTTP/1.0\nContent-length: 99999999999999999999\n\n")
put("ranking_request", "bad-score", b"\x05POST /x HTTP/1.0\nContent-length: 22\n\ngame=1&score=99999999999")
