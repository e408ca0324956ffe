#!/usr/bin/env python3
"""Writes the sample /ram0 files of the handheld simulator into ram0/ beside it.

Each score file is a 128-byte header block followed by the score text
(Shift-JIS, CR LF line ends). The files are committed; run this again only
to change them.
"""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ram0")


def header(title):
    h = ("WWSCORE1 " + title).encode("ascii")
    return h + b"\0" * (128 - len(h))


def sjis(text):
    return text.encode("cp932")


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)
    for old in os.listdir(HERE):
        os.remove(os.path.join(HERE, old))

    # Table format: signature line, a free line, column names, values.
    write("PUZZLE.SCR", header("PUZZLE") + sjis(
        "ScoreFile\r\nPuzzle ranking data\r\nID,GameName,Score,Code\r\n12,Puzzle,980,AB12\r\n"))

    # Table format whose values are quoted and hold commas and blanks.
    write("QUOTES.SCR", header("QUOTES") + sjis(
        'ScoreFile\r\nquoted values\r\nGAMEID,GameName,HiScore,Code\r\n'
        '21,"Tetra, Deluxe Edition",45000,"K,1 2"\r\n'))

    # Key=value format with a Japanese game name.
    write("RACER.SCR", header("RACER") + sjis(
        "ScoreFile: スピードレーサー\r\nID=7\r\nSCORE=123450\r\nCODE=Z9Y8X7\r\n"))

    # Key=value format with a lower-case signature and keys.
    write("lower.scr", header("LOWER") + sjis(
        "scorefile: Lower Case\r\nid=3\r\nscore=50\r\ncode=lc\r\n"))

    # A file larger than 255 XMODEM blocks (over 32,640 bytes).
    lines = ["ScoreFile: Marathon", "ID=5", "SCORE=99999", "CODE=LONG"]
    lines += ["LAP%05d=%s" % (i, "x" * 40) for i in range(800)]
    write("BIG.SCR", header("BIG") + sjis("\r\n".join(lines) + "\r\n"))

    # Game ID 0: never offered for upload.
    write("ZERO.SCR", header("ZERO") + sjis("ScoreFile: No Game\r\nID=0\r\nSCORE=10\r\nCODE=Z\r\n"))

    # A broken signature: reported as of another format.
    write("BROKEN.SCR", header("BROKEN") + sjis(
        "ScoreFlie\r\nbroken\r\nID,GameName,Score,Code\r\n9,Broken,1,B\r\n"))

    # Not a score file: no .SCR extension, never fetched.
    write("README.TXT", sjis("This is not a score file.\r\n"))


if __name__ == "__main__":
    main()
