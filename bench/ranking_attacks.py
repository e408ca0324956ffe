#!/usr/bin/env python3
"""Tries ranking-server as hostile clients would, on loopback, and prints
what it cost the server: connections held, other clients answered, memory,
CPU, posts lost or doubled. It measures and prints; it never fails on a
figure. Every attack starts a fresh server with a fresh database and runs
with the server's default limits.

    bench/ranking_attacks.py build/ranking-server [attack ...]

Attacks: head, slow, emfile, fake, locked, page, parsing, churn, mode.
Some take a minute (2,000 slow connections, a slow reader of the page).
"""
import os
import selectors
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

POST_PATH = b"/~orvik/witch/ranking.cgi"
CLK = os.sysconf("SC_CLK_TCK")


def post(body):
    return (b"POST " + POST_PATH + b" HTTP/1.0\nUser-Agent: bench\nHost: 127.0.0.1\n"
            b"Content-type: application/x-www-form-urlencoded\nContent-length: "
            + str(len(body)).encode() + b"\n\n" + body + b"\n")


def form(game, score, name=b"", comment=b""):
    return b"game=%d&name=%s&mail=m&score=%d&code=c&comment=%s" % (game, name, score, comment)


class Server:
    def __init__(self, exe, nofile=None):
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, "ranking.db")
        cmd = [exe, "--port", "0", "--db", self.db]
        if nofile:
            cmd = ["prlimit", "--nofile=%d" % nofile, "--"] + cmd
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())
        self.pid = self.proc.pid  # prlimit execs the server in place

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.dir.cleanup()

    def status(self, key):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024.0  # MB
        return 0.0

    def rss(self):
        return self.status("VmRSS")

    def peak(self):
        return self.status("VmHWM")

    def cpu(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        return s

    def exchange(self, data, timeout=10.0):
        """Sends data, returns (answer, seconds) or (None, seconds)."""
        t0 = time.monotonic()
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
            s.sendall(data)
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
            s.close()
            return out, time.monotonic() - t0
        except OSError:
            return None, time.monotonic() - t0

    def rows(self):
        con = sqlite3.connect(self.db, timeout=10)
        n = con.execute("SELECT COUNT(*) FROM registrations").fetchone()[0]
        con.close()
        return n


def title(answer):
    if not answer:
        return "(none)"
    a = answer.find(b"<TITLE>")
    b = answer.find(b"</TITLE>")
    return answer[a + 7:b].decode() if a >= 0 and b > a else "(no title)"


def status_line(answer):
    return answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "(no answer)"


def others(server, n=10, timeout=10.0):
    """n plain page requests one after another: answered count, worst seconds."""
    ok, worst = 0, 0.0
    for _ in range(n):
        a, t = server.exchange(b"GET / HTTP/1.0\n\n", timeout)
        worst = max(worst, t)
        if a and a.startswith(b"HTTP/1.0 200"):
            ok += 1
    return ok, worst


def attack_head(exe):
    for size in (20, 70):
        srv = Server(exe)
        body = form(1, 1)
        head = b"POST " + POST_PATH + b" HTTP/1.0\nX-Pad: " + b"a" * (size * 1024) + b"\nContent-length: " \
            + str(len(body)).encode() + b"\n\n"
        a, _ = srv.exchange(head + body)
        print("head %d KiB in one write: %s, stored %d" % (size, status_line(a), srv.rows()))
        srv.stop()
    srv = Server(exe)
    head = b"POST " + POST_PATH + b" HTTP/1.0\nX-Pad: " + b"a" * (21 * 1024) + b"\nContent-length: 65536\n\n"
    s = srv.connect()
    s.sendall(head)
    sent, chunk, t0 = 0, b"b" * 65536, time.monotonic()
    s.settimeout(2)
    try:
        while sent < 300 * 1024 * 1024 and time.monotonic() - t0 < 20:
            sent += s.send(chunk)
    except OSError:
        pass
    took = time.monotonic() - t0
    s.close()
    print("21 KiB head + 300 MiB: server took %.1f MiB in %.1f s, peak RSS %.0f MB" %
          (sent / 1048576.0, took, srv.peak()))
    srv.stop()


def hold(server, n, first=b"P"):
    socks = []
    for _ in range(n):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", server.port))
            socks.append(s)
        except OSError:
            break
    time.sleep(0.5)
    for s in socks:
        try:
            s.send(first)
        except OSError:
            pass
    return socks


def count_open(socks):
    """Connections the server still holds (a closed one reads EOF or fails)."""
    alive = 0
    for s in socks:
        try:
            d = s.recv(1, socket.MSG_PEEK)
            if d:
                continue  # answered: the server is done with it
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    return alive


def siege(srv, n, seconds):
    """n connections that send a byte a second; meanwhile 3 other clients a
    second. Prints what held and what got through."""
    socks = hold(srv, n)
    cpu0, t0 = srv.cpu(), time.monotonic()
    asked, answered, worst = 0, 0, 0.0
    while time.monotonic() - t0 < seconds:
        for s in socks:
            try:
                s.send(b"a")
            except OSError:
                pass
        ok, t = others(srv, 3, 3.0)
        asked, answered, worst = asked + 3, answered + ok, max(worst, t)
        time.sleep(max(0.0, 1 - t))
    held = count_open(socks)
    cpu = (srv.cpu() - cpu0) / (time.monotonic() - t0) * 100
    print("  after %d s: %d of them still held, others answered %d/%d (slowest %.2f s), server CPU %.0f%%, "
          "RSS %.0f MB" % (seconds, held, answered, asked, worst, cpu, srv.rss()))
    for s in socks:
        s.close()


def attack_slow(exe, n=2000, seconds=25):
    print("%d slow senders, a byte a second each:" % n)
    srv = Server(exe)
    siege(srv, n, seconds)
    srv.stop()


def attack_emfile(exe, n=1067, seconds=12):
    print("%d slow senders, 1,024 descriptors:" % n)
    srv = Server(exe, nofile=1024)
    siege(srv, n, seconds)
    srv.stop()


def attack_fake(exe):
    srv = Server(exe)
    srv.exchange(post(form(1, 2147483647, b"top")))
    srv.exchange(post(form(1, 5, b"x%253", b"y%254")))  # name "x%3", comment "y%4"
    page, _ = srv.exchange(b"GET / HTTP/1.0\n\n")
    faked = b"x%3<" not in page or b"y%4<" not in page
    print("name x%%3 / comment y%%4 on the page: %s" % ("altered (faked)" if faked else "shown as sent"))
    srv.stop()


def attack_locked(exe):
    srv = Server(exe)
    srv.exchange(post(form(1, 1)))
    con = sqlite3.connect(srv.db, timeout=0, isolation_level=None)
    con.execute("BEGIN IMMEDIATE")
    con.execute("INSERT INTO registrations (game, score) VALUES (99, 99)")
    s = srv.connect()
    t0 = time.monotonic()
    s.sendall(post(form(2, 2)))
    time.sleep(0.05)
    _, other = srv.exchange(b"GET /other HTTP/1.0\n\n")
    s.settimeout(15)
    answer = b""
    try:
        while True:
            c = s.recv(65536)
            if not c:
                break
            answer += c
    except OSError:
        pass
    post_t = time.monotonic() - t0
    con.execute("ROLLBACK")
    con.close()
    stored = srv.rows() - 1
    print("database locked: other client answered in %.3f s; the post answered in %.2f s with %s, stored %d" %
          (other, post_t, title(answer), stored))
    srv.stop()


def attack_page(exe, entries=1000, comment_kib=64):
    srv = Server(exe)
    comment = b"c" * (comment_kib * 1024 - 100)
    for i in range(entries):
        srv.exchange(post(form(1 + i % 10, i, b"n%d" % i, comment)))
    rss0 = srv.rss()
    s = srv.connect()
    s.sendall(b"GET / HTTP/1.0\n\n")
    time.sleep(0.02)
    _, stall = srv.exchange(b"GET /other HTTP/1.0\n\n")
    s.settimeout(15)
    size = 0
    t0 = time.monotonic()
    try:
        while True:
            c = s.recv(1 << 20)
            if not c:
                break
            size += len(c)
    except OSError:
        pass
    print("GET / with %d entries of %d KiB comments: page %.1f MB in %.2f s, other client waited %.2f s, "
          "RSS %.0f -> peak %.0f MB" % (entries, comment_kib, size / 1e6, time.monotonic() - t0, stall, rss0,
                                        srv.peak()))
    # A reader on a slow line: 16 KB a second.
    s = srv.connect()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET / HTTP/1.0\n\n")
    s.settimeout(15)
    got, t0, tail = 0, time.monotonic(), b""
    try:
        while time.monotonic() - t0 < 60:
            c = s.recv(4096)
            if not c:
                break
            got += len(c)
            tail = (tail + c)[-16:]
            time.sleep(0.25)
    except OSError:
        pass
    done = tail.endswith(b"</HTML>\n")
    print("slow reader (16 KB/s): %s after %.1f s and %.2f MB" %
          ("complete" if done else "cut off", time.monotonic() - t0, got / 1e6))
    srv.stop()


def attack_parsing(exe):
    srv = Server(exe)
    body = form(1, 1)
    two = (b"POST " + POST_PATH + b" HTTP/1.0\nContent-length: 1\nContent-length: " + str(len(body)).encode() +
           b"\n\n" + body)
    a, _ = srv.exchange(two)
    print("two different Content-length: %s, stored %d" % (status_line(a), srv.rows()))
    crlf = b"POST " + POST_PATH + b" HTTP/1.0\nContent-length: " + str(len(body)).encode() + b"\n\r\n" + body
    a, t = srv.exchange(crlf, 15)
    print("head ending LF CR LF: %s after %.1f s" % (status_line(a), t))
    a, _ = srv.exchange(b"GET /x HTTP/1.0\n\n" + post(form(2, 2)))
    print("pipelined second request: %d answer(s), second stored %d" %
          (a.count(b"HTTP/1.0 ") if a else 0, srv.rows() - 1))
    srv.stop()


def attack_churn(exe, n=3000, extra=300 * 1024):
    """n connections, each sending a head, a 64 KiB body and 300 KiB more,
    all held at once, then all reset by their clients."""
    srv = Server(exe)
    idle = srv.rss()
    data = b"POST " + POST_PATH + b" HTTP/1.0\nContent-length: 65536\n\n" + b"x" * (65536 + extra)
    socks, sent = [], []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", srv.port))
        s.setblocking(False)
        socks.append(s)
        sent.append(0)
    t0 = time.monotonic()
    while time.monotonic() - t0 < 5 and min(sent) < len(data):
        for i, s in enumerate(socks):
            try:
                sent[i] += s.send(data[sent[i]:sent[i] + 65536])
            except OSError:
                pass
    time.sleep(1)
    peak = srv.peak()
    for s in socks:  # a reset, not a close
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    time.sleep(3)
    others(srv, 1)
    print("%d connections reset by their clients: RSS idle %.0f MB, peak %.0f MB, 3 s after %.0f MB, "
          "%d descriptors open" % (n, idle, peak, srv.rss(), srv.fds()))
    srv.stop()


def attack_mode(exe):
    srv = Server(exe)
    srv.exchange(post(form(1, 1)))
    print("database file mode: %o" % (os.stat(srv.db).st_mode & 0o777))
    srv.stop()


ATTACKS = {"head": attack_head, "slow": attack_slow, "emfile": attack_emfile, "fake": attack_fake,
           "locked": attack_locked, "page": attack_page, "parsing": attack_parsing, "churn": attack_churn,
           "mode": attack_mode}

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    for name in sys.argv[2:] or list(ATTACKS):
        sys.stdout.flush()
        ATTACKS[name](exe)
        sys.stdout.flush()
