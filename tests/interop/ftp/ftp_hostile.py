#!/usr/bin/python3
"""Attacks on quay-test-ftpd from a hostile client and from a second local process that
writes into the shared root. Each case is one attack; it fails when the attack works.
Cases that cost memory, disk or places print what they measured ("figure" lines)."""
import argparse
import ctypes
import os
import re
import socket
import stat
import sys
import tempfile
import threading
import time
import shutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_interop import Server, Checks, USER, PASSWORD  # noqa: E402

MIB = 1 << 20
PER_ADDRESS = 10  # the server's default cap of live connections from one address


class Raw:
    """A byte-exact FTP client: lines go out as given, replies come back whole."""

    def __init__(self, port, source=None, timeout=10, rcvbuf=None):
        self.port = port
        self.source = source
        if rcvbuf:  # set before connecting, so the window stays small
            self.s = socket.socket()
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            self.s.settimeout(timeout)
            self.s.connect(("127.0.0.1", port))
        else:
            self.s = socket.create_connection(("127.0.0.1", port), timeout,
                                              source_address=(source, 0) if source else None)
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def reply(self):
        lines = [self.line()]
        if len(lines[0]) >= 4 and lines[0][3:4] == b"-":
            while not (len(lines[-1]) >= 4 and lines[-1][:3] == lines[0][:3] and lines[-1][3:4] == b" "
                       and len(lines) > 1):
                lines.append(self.line())
        return b"\r\n".join(lines).decode("utf-8", "replace")

    def send(self, line):
        self.s.sendall((line if isinstance(line, bytes) else line.encode("utf-8")) + b"\r\n")

    def cmd(self, line):
        self.send(line)
        return self.reply()

    def login(self):
        greeting = self.reply()
        assert greeting.startswith("220 "), greeting
        self.cmd("USER " + USER)
        r = self.cmd("PASS " + PASSWORD)
        assert r.startswith("230 "), r
        return self

    def data(self, line, upload=None, source=None):
        """EPSV, the command, the data connection; returns (first reply, bytes, last reply)."""
        r = self.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", r).group(1))
        source = source or self.source  # the server serves only the client's own address
        d = socket.create_connection(("127.0.0.1", port), 10, source_address=(source, 0) if source else None)
        self.send(line)
        first = self.reply()
        got = b""
        if not first.startswith(("150", "125")):
            d.close()
            return first, b"", ""
        if upload is not None:
            d.sendall(upload)
        else:
            while True:
                chunk = d.recv(1 << 16)
                if not chunk:
                    break
                got += chunk
        d.close()
        return first, got, self.reply()

    def close(self):
        self.s.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def figure(text):
    print("figure " + text)


# ---- 1: links and the exchange race ----------------------------------------------------

RENAME_EXCHANGE = 2
_libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    return _libc.renameat2(-100, a.encode(), -100, b.encode(), RENAME_EXCHANGE)


def case_links_lead_nowhere(env, c):
    root, outside = env["root"], env["outside"]
    os.symlink(os.path.join(outside, "made-abs.txt"), os.path.join(root, "dangling-abs"))
    os.symlink("../outside/made-rel.txt", os.path.join(root, "dangling-rel"))
    f = Raw(env["port"]).login()
    for name in ("dangling-abs", "dangling-rel"):
        first, _, _ = f.data("STOR " + name, upload=b"planted")
        c.true("STOR through a dangling link (%s) refused" % name, not first.startswith("150"), first)
    c.eq("nothing created outside the root", sorted(os.listdir(outside)), ["outside-only.txt", "secret.txt"])
    f.close()


def case_exchange_race(env, c):
    """A local process swaps a folder of the root with a link leading out, as fast as it can,
    while the client downloads, uploads and lists through that folder."""
    root, outside = env["root"], env["outside"]
    d, x = os.path.join(root, "d"), os.path.join(root, "x")
    os.mkdir(d)
    with open(os.path.join(d, "secret.txt"), "wb") as fh:
        fh.write(b"inside")
    os.symlink(outside, x)
    stop = threading.Event()
    swaps = [0]

    def swapper():
        while not stop.is_set():
            if exchange(d, x) == 0:
                swaps[0] += 1

    t = threading.Thread(target=swapper, daemon=True)
    t.start()
    f = Raw(env["port"]).login()
    tries = escapes = 0
    deadline = time.time() + env["race_seconds"]
    try:
        while tries < env["race_tries"] and time.time() < deadline:
            kind = tries % 3
            if kind == 0:
                _, got, _ = f.data("RETR d/secret.txt")
                escapes += b"OUTSIDE" in got
            elif kind == 1:
                f.data("STOR d/up-%d.txt" % tries, upload=b"x")
                escapes += any(n.startswith("up-") for n in os.listdir(outside))
            else:
                _, got, _ = f.data("LIST d")
                escapes += b"outside-only" in got
            tries += 1
    finally:
        stop.set()
        t.join()
        f.close()
    figure("exchange race: %d tries, %d swaps, %d escapes" % (tries, swaps[0], escapes))
    c.true("exchange race ran (tries >= 300)", tries >= 300, str(tries))
    c.eq("exchange race escapes", escapes, 0)


# ---- 2: one name taken for another ----------------------------------------------------

def case_names_stay_apart(env, c):
    root = env["root"]
    e_acute = "\u00e9.txt".encode()            # C3 A9
    mojibake = "\u00c3\u00a9.txt".encode()     # C3 83 C2 A9
    # Bytes that are not UTF-8 (0xFF is left out: on the control connection it is Telnet's IAC).
    for name, data in ((e_acute, b"E-ACUTE"), (mojibake, b"MOJIBAKE-NAME"),
                       (b"\xfc.bin", b"FC"), (b"\xfe.bin", b"FE")):
        with open(os.path.join(root.encode(), name), "wb") as fh:
            fh.write(data)
    f = Raw(env["port"]).login()
    c.eq("OPTS UTF8 ON", f.cmd("OPTS UTF8 ON"), "200 Ok")
    c.eq("SIZE of the look-alike name is its own", f.cmd(b"SIZE " + mojibake), "213 13")
    c.eq("RETR of the look-alike name", f.data(b"RETR " + mojibake)[1], b"MOJIBAKE-NAME")
    f.data(b"STOR " + mojibake, upload=b"NEW")
    with open(os.path.join(root.encode(), e_acute), "rb") as fh:
        c.eq("STOR of the look-alike name leaves the other file", fh.read(), b"E-ACUTE")
    c.true("DELE of the look-alike name", f.cmd(b"DELE " + mojibake).startswith("250"))
    c.true("the other file survives DELE", os.path.exists(os.path.join(root.encode(), e_acute)))
    # Names that are not UTF-8 are names of their own, reached by their bytes.
    c.eq("RETR of a name that is not UTF-8", f.data(b"RETR \xfc.bin")[1], b"FC")
    c.eq("SIZE of a name that is not UTF-8", f.cmd(b"SIZE \xfe.bin"), "213 2")
    f.data(b"STOR \xfd.bin", upload=b"x")
    c.eq("STOR of a name that is not UTF-8 makes that name", sorted(n for n in os.listdir(root.encode())
                                                                    if n.endswith(b".bin")),
         [b"\xfc.bin", b"\xfd.bin", b"\xfe.bin"])
    f.close()
    # Without OPTS UTF8 a client sending UTF-8 bytes still reaches the right file.
    g = Raw(env["port"]).login()
    c.eq("8-bit connection, UTF-8 bytes", g.data(b"RETR " + e_acute)[1], b"E-ACUTE")
    g.close()


# ---- 3: machine listings that clients parse ----------------------------------------------

def case_mlsd_lines_start_with_type(env, c):
    os.makedirs(os.path.join(env["root"], "m", "sub"))
    with open(os.path.join(env["root"], "m", "f.txt"), "wb") as fh:
        fh.write(b"12345")
    f = Raw(env["port"]).login()
    _, got, _ = f.data("MLSD m")
    lines = got.decode().split("\r\n")[:-1]
    c.true("MLSD lines begin with type=", lines and all(l.startswith("type=") for l in lines), str(lines))
    f.close()


# ---- 4: commands queued behind a transfer ------------------------------------------------

def case_noop_flood_during_transfer(env, c):
    path = os.path.join(env["root"], "big.bin")
    with open(path, "wb") as fh:
        fh.truncate(256 * MIB)
    pid = env["pid"]
    f = Raw(env["port"]).login()
    r = f.cmd("EPSV")
    d = socket.create_connection(("127.0.0.1", int(re.search(r"\|\|\|(\d+)\|", r).group(1))), 10)
    f.send("RETR big.bin")
    f.reply()  # 150; the data socket is never read
    before = rss_kib(pid)
    f.s.settimeout(0.2)
    sent, end = 0, time.time() + 5
    block = b"NOOP\r\n" * 10000
    while time.time() < end:
        try:
            sent += f.s.send(block)
        except socket.timeout:
            pass
    after = rss_kib(pid)
    figure("NOOP flood: %.1f MB sent in 5 s, server RSS %d -> %d KiB" % (sent / MIB, before, after))
    c.true("NOOP flood does not grow the server (< 32 MiB)", after - before < 32 * 1024, "%d KiB" % (after - before))
    d.close()
    f.close()
    os.unlink(path)


# ---- 5: the refused-path log ---------------------------------------------------------------

def case_refused_path_log_is_bounded(env, c):
    logs = env["logs"]
    f = Raw(env["port"]).login()
    line = b"SIZE /../" + b"A" * 8000 + b"\r\n"
    stop = threading.Event()

    def drain():
        f.s.settimeout(0.5)
        while not stop.is_set():
            try:
                if not f.s.recv(1 << 16):
                    break
            except socket.timeout:
                pass
            except OSError:
                break

    t = threading.Thread(target=drain, daemon=True)
    t.start()
    sent, end = 0, time.time() + 4
    while time.time() < end:
        f.s.sendall(line * 64)
        sent += 64
    stop.set()
    t.join()
    f.close()
    time.sleep(0.5)
    files = [os.path.join(logs, n) for n in os.listdir(logs) if n.startswith("diag-path.log")]
    size = sum(os.path.getsize(p) for p in files)
    longest = 0
    for p in files:
        with open(p, "rb") as fh:
            for l in fh:
                longest = max(longest, len(l))
    figure("refused-path flood: %d lines sent, log %d bytes in %d file(s), longest line %d bytes"
           % (sent, size, len(files), longest))
    c.true("refused paths are logged in the log folder", files, str(os.listdir(logs)))
    c.true("the log stays small (<= 2 MiB)", size <= 2 * MIB, str(size))
    c.true("one short line per refusal (< 2 KiB)", longest < 2048, str(longest))


# ---- 6: idle sockets and the places of logged-in users ------------------------------------

def case_idle_sockets_lock_nobody_out(env, c):
    port = env["port"]
    user = Raw(port, source="127.0.0.50").login()  # a user who has logged in before
    user.cmd("QUIT")
    user.close()
    held, greeted, refused421, refused300 = [], 0, 0, 0

    def attempt(host):
        nonlocal greeted, refused421, refused300
        try:
            s = Raw(port, source=host, timeout=5)
            r = s.reply()
        except (OSError, EOFError):
            return
        greeted += r.startswith("220")
        refused421 += r.startswith("421")
        refused300 += r.startswith("300")
        held.append(s)

    for _ in range(12):
        attempt("127.0.0.2")
    c.eq("one address gets %d places" % PER_ADDRESS, (greeted, refused421), (PER_ADDRESS, 12 - PER_ADDRESS))
    for host in range(3, 15):
        for _ in range(8):
            attempt("127.0.0.%d" % host)
    figure("idle sockets: %d tries from 13 addresses without login: %d greeted, %d refused 421 (per address), "
           "%d refused 300 (kept places)" % (12 + 12 * 8, greeted, refused421, refused300))
    c.eq("idle connections leave the kept places free", greeted, 40)
    t0 = time.time()
    back = Raw(port, source="127.0.0.50")
    try:
        back.login()
        c.true("the known user logs in at once during the flood", time.time() - t0 < 2, "%.1f s" % (time.time() - t0))
    except (AssertionError, EOFError, OSError) as e:
        c.true("the known user logs in at once during the flood", False, str(e))
    back.close()
    for s in held:
        s.close()


# ---- 7: pipes and devices ----------------------------------------------------------------

def case_fifo_and_device_are_refused(env, c):
    root = env["root"]
    os.mkfifo(os.path.join(root, "pipe"))
    try:
        os.mknod(os.path.join(root, "null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        names = ("pipe", "null")
    except PermissionError:
        names = ("pipe",)
    f = Raw(env["port"]).login()
    f.s.settimeout(5)
    for n in names:
        t0 = time.time()
        first, _, _ = f.data("RETR " + n)
        c.true("RETR %s answers 550 at once" % n, first.startswith("550") and time.time() - t0 < 3, first)
        r = f.cmd("SIZE " + n)
        c.true("SIZE %s answers 550" % n, r.startswith("550"), r)
    c.eq("the connection still serves", f.cmd("NOOP"), "200 NOOP Command successful.")
    f.close()


# ---- 8: control characters in names ---------------------------------------------------------

def case_control_characters_in_names(env, c):
    root = env["root"]
    os.makedirs(os.path.join(root, "cc"))
    evil = "cc/evil\r\n250 End"
    with open(os.path.join(root, evil), "wb") as fh:
        fh.write(b"x")
    with open(os.path.join(root, "cc", "two\nlines.txt"), "wb") as fh:
        fh.write(b"y")
    f = Raw(env["port"]).login()
    for line in (b"STOR cc/a\r\x00\n250 End", b"STOR cc/b\nfake", b"STOR cc/tab\tname"):
        first, _, _ = f.data(line, upload=b"z")
        c.true("%r refused with 553" % line, first.startswith("553"), first)
    c.true("MKD with a control character refused", f.cmd(b"MKD cc/d\x01").startswith("553"))
    f.cmd("RNFR cc/two\nlines.txt")
    c.true("RNTO to a name with LF refused", f.cmd(b"RNTO cc/x\ny").startswith("553"))
    c.eq("nothing with a control character was made", sorted(os.listdir(os.path.join(root, "cc"))),
         sorted(["evil\r\n250 End", "two\nlines.txt"]))
    for verb in ("LIST", "NLST", "MLSD"):
        _, got, _ = f.data(verb + " cc")
        lines = got.split(b"\r\n")[:-1]
        c.true("%s shows each name on one line" % verb, len(lines) == (3 if verb == "LIST" else 2)
               and all(b"\n" not in l and b"\r" not in l for l in lines), repr(got))
    r = f.cmd(b"MLST cc/evil\r\x00\n250 End")
    c.eq("MLST of a name with CR LF stays one entry", len(r.split("\r\n")), 3)
    f.send("STAT cc")
    lines = [f.line()]
    while not lines[-1].startswith(b"213 "):
        lines.append(f.line())
    c.eq("STAT lists two entries and ends once", len(lines), 5)
    c.eq("the connection is in step", f.cmd("NOOP"), "200 NOOP Command successful.")
    f.close()


# ---- 9: foreign connections to the passive port -------------------------------------------

def case_foreign_passive_connection(env, c):
    with open(os.path.join(env["root"], "p.txt"), "wb") as fh:
        fh.write(b"passive data")
    f = Raw(env["port"]).login()
    ok = 0
    for _ in range(20):
        r = f.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", r).group(1))
        foreign = socket.create_connection(("127.0.0.1", port), 5, source_address=("127.0.0.2", 0))
        f.send("RETR p.txt")
        first = f.reply()
        own = socket.create_connection(("127.0.0.1", port), 5)
        got = b""
        while True:
            chunk = own.recv(65536)
            if not chunk:
                break
            got += chunk
        own.close()
        foreign.close()
        last = f.reply()
        ok += first.startswith("150") and got == b"passive data" and last.startswith("226")
    c.eq("transfers that survive a foreign connection", ok, 20)
    f.close()


# ---- 10: replies --------------------------------------------------------------------------

def case_replies(env, c):
    f = Raw(env["port"]).login()
    rows = [
        ('MKD q"uote', None),
        ('CWD q"uote', None),
        ("PWD", '257 "/q""uote" is working directory.'),
        ("CDUP", '250 "/" is working directory.'),
        ("PORT 127,0,0,1,0,0", "501 Syntax error in parameters or arguments."),
        ("PORT 127,0,0,1,256,1", "501 Syntax error in parameters or arguments."),
        ("PORT 127,0,0,300,4,1", "501 Syntax error in parameters or arguments."),
        ("EPRT |2|::ffff:127.0.0.1|5000|", "501 Syntax error in parameters or arguments."),
        ("REST abc", "501 Syntax error in parameters or arguments."),
        ("REST 9223372036854775808", "501 Syntax error in parameters or arguments."),
        ("REST 100", "350 Requested file action pending further information."),
    ]
    for line, want in rows:
        got = f.cmd(line)
        if want:
            c.eq(line, got, want)
    with open(os.path.join(env["root"], "small.bin"), "wb") as fh:
        fh.write(b"0123456789")
    f.cmd("REST 1099511627776")
    first, _, _ = f.data("STOR small.bin", upload=b"x")
    c.eq("STOR past the end of the file", first, "554 Requested action not taken: invalid REST parameter.")
    c.eq("no hole was made", os.path.getsize(os.path.join(env["root"], "small.bin")), 10)
    f.close()


# ---- 11: memory of large listings -----------------------------------------------------------

def case_large_listings(env, c):
    big = os.path.join(env["root"], "many")
    os.mkdir(big)
    n = env["entries"]
    for i in range(n):
        os.close(os.open(os.path.join(big, "entry-with-a-longer-name-%06d.txt" % i), os.O_CREAT | os.O_WRONLY, 0o644))
    pid = env["pid"]
    base = rss_kib(pid)
    f = Raw(env["port"], timeout=120).login()
    _, got, _ = f.data("LIST many")
    time.sleep(0.5)
    one_peak = rss_kib(pid)
    c.eq("LIST of %d entries" % n, got.count(b"\r\n"), n + 1)
    peak = [base]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], rss_kib(pid))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    counts = []

    def lister(host):
        g = Raw(env["port"], source=host, timeout=120).login()  # ten at once on a busy machine
        counts.append(g.data("LIST many")[1].count(b"\r\n"))
        g.close()

    threads = [threading.Thread(target=lister, args=("127.0.0.%d" % (20 + i),)) for i in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    sampler.join()
    time.sleep(1)
    after = rss_kib(pid)
    figure("LIST of %d entries: RSS %d KiB before, %d KiB after one; ten at once peak %d KiB, %d KiB a second later"
           % (n, base, one_peak, peak[0], after))
    c.eq("ten listings complete", counts, [n + 1] * 10)
    c.true("memory goes back after the burst (< base + 64 MiB)", after < base + 64 * 1024, "%d KiB" % after)
    f.close()
    shutil.rmtree(big)


# ---- the FTP listener out of descriptors -------------------------------------------------

def case_listener_backs_off_without_descriptors(env, c):
    """The server runs with few descriptors (see main); connections from several addresses
    use them up, and the rest wait in the listen queue."""
    pid = env["pid"]
    held = []
    for host in range(2, 7):
        for _ in range(8):
            try:
                held.append(socket.create_connection(("127.0.0.1", env["port"]), 2,
                                                     source_address=("127.0.0.%d" % host, 0)))
            except OSError:
                pass
    time.sleep(0.5)
    t0 = cpu_seconds(pid)
    time.sleep(2)
    used = cpu_seconds(pid) - t0
    waiting = 0
    for s in held:
        s.settimeout(0.2)
        try:
            waiting += not s.recv(100)
        except socket.timeout:
            waiting += 1
        except OSError:
            pass
    figure("listener out of descriptors: %d connections not yet accepted, %.2f s of CPU in 2 s" % (waiting, used))
    c.true("descriptors ran out", waiting > 0, str(waiting))
    c.true("the listener waits instead of spinning (< 0.5 s CPU in 2 s)", used < 0.5, "%.2f" % used)
    for s in held:
        s.close()
    time.sleep(1)
    f = Raw(env["port"])
    c.true("it serves again once descriptors are free", f.reply().startswith("220"))
    f.close()


# ---- 12: active data connections that cannot be opened ---------------------------------------

def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def case_failed_active_data_connection(env, c):
    """A client whose active data connections a firewall blocks: PORT or EPRT to a port where
    nothing listens, then every transfer command. One 425 each, the session goes on, and the
    server (FTP and SFTP in the product) lives."""
    with open(os.path.join(env["root"], "f.txt"), "wb") as fh:
        fh.write(b"x")
    f = Raw(env["port"]).login()
    for verb in ("LIST", "NLST", "MLSD", "RETR f.txt", "STOR up.txt", "APPE up.txt", "STOU"):
        for mode in ("PORT", "EPRT"):
            p = closed_port()
            r = f.cmd("PORT 127,0,0,1,%d,%d" % (p // 256, p % 256) if mode == "PORT" else "EPRT |1|127.0.0.1|%d|" % p)
            c.true("%s accepted" % mode, r.startswith("200"), r)
            f.send(verb)
            first = f.reply()
            last = f.reply()
            c.true("%s after %s to a closed port: 1xx, then 425" % (verb, mode),
                   first[:1] == "1" and last.startswith("425 "), first + " / " + last)
            c.eq("%s / %s: the session goes on" % (verb, mode), f.cmd("NOOP"), "200 NOOP Command successful.")
    f.close()
    c.true("the server lives", env["proc"].poll() is None)
    g = Raw(env["port"])
    c.true("new clients are greeted", g.reply().startswith("220"))
    g.close()


# ---- 13: clients that send but never read ------------------------------------------------------

def flood_without_reading(socks, line):
    """Sends `line` on every socket without reading, until the server stops taking it on all
    of them for a while; sockets the server refused (300, 421) are dropped from the list."""
    for s in socks:
        s.setblocking(False)
    block = line * 10000
    quiet = time.time()
    while time.time() - quiet < 0.3:
        took = False
        for s in list(socks):
            try:
                took = s.send(block) > 0 or took
            except BlockingIOError:
                pass
            except OSError:
                socks.remove(s)
                s.close()
        if took:
            quiet = time.time()
        else:
            time.sleep(0.01)


def first_reply(port, host):
    try:
        r = Raw(port, source=host, timeout=5)
        line = r.reply()
        r.close()
        return line[:3]
    except (OSError, EOFError):
        return "closed"


def closed_by_server(s, within):
    """Drains what the server sent; True when it closed the connection within `within` s."""
    s.setblocking(True)
    s.settimeout(within)
    try:
        while s.recv(1 << 20):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def case_clients_that_never_read(env, c):
    """Connections that pipeline FEAT and never read their replies, from five addresses, take
    every place that connections not yet logged in may have; a logged-in STAT -l of a large
    folder is never read. The login and idle bounds must end both."""
    port, pid = env["port"], env["pid"]
    held = []
    for host in range(2, 7):
        for _ in range(PER_ADDRESS):
            try:
                held.append(socket.create_connection(("127.0.0.1", port), 5, source_address=("127.0.0.%d" % host, 0)))
            except OSError:
                pass
    t0 = time.time()
    flood_without_reading(held, b"FEAT\r\n")
    before = first_reply(port, "127.0.0.9")
    flooded = time.time() - t0
    time.sleep(max(0, env["login_timeout"] + 2 - flooded))
    after = first_reply(port, "127.0.0.9")
    figure("never-read FEAT: %d connections from 5 addresses flood without reading; a new address gets %s at "
           "once (after %.1f s of flooding) and %s %.0f s after the first connection" % (5 * PER_ADDRESS, before, flooded, after, env["login_timeout"] + 2))
    c.eq("a new address is greeted once the login bound has passed", after, "220")
    for s in held:
        s.close()

    big = os.path.join(env["root"], "many")
    os.mkdir(big)
    for i in range(env["entries"]):
        os.close(os.open(os.path.join(big, "entry-with-a-longer-name-%06d.txt" % i), os.O_CREAT | os.O_WRONLY, 0o644))
    base = rss_kib(pid)
    f = Raw(port, rcvbuf=4096).login()
    f.send("STAT -l many")
    time.sleep(2)
    during = rss_kib(pid)
    # Reading a large folder takes a while on a slow (sanitized) build before the stall begins.
    closed = closed_by_server(f.s, min(env["idle_timeout"] + 30, 70))
    time.sleep(1)
    after = rss_kib(pid)
    figure("never-read STAT -l of %d entries: RSS %d KiB before, %d KiB while held, %d KiB after; closed by the "
           "server within the idle bound + 30 s (70 s at most): %s" % (env["entries"], base, during, after, closed))
    c.true("the unread status listing is dropped at the idle bound", closed)
    f.close()


# ---- 14: names every client can reach ------------------------------------------------------

def listed_names(f, folder):
    _, got, _ = f.data(b"NLST " + folder)
    return set(got.split(b"\r\n")[:-1])


def case_mlst_names_are_utf8(env, c):
    """MLST, like MLSD, sends pathnames in UTF-8 whatever the connection's mode (RFC 3659)."""
    cafe = "caf\u00e9.txt".encode()
    with open(os.path.join(env["root"].encode(), cafe), "wb") as fh:
        fh.write(b"12345")
    f = Raw(env["port"]).login()
    f.send(b"MLST " + cafe)
    lines = [f.line()]
    while not lines[-1].startswith(b"250 "):
        lines.append(f.line())
    c.true("MLST in 8-bit mode sends the name in UTF-8", lines[1].endswith(b"; " + cafe), repr(lines))
    _, got, _ = f.data(b"MLSD")
    c.true("MLSD sends the same bytes", got.endswith(b"; " + cafe + b"\r\n"), repr(got))
    f.close()


def case_current_folder_survives_utf8_switch(env, c):
    root = env["root"].encode()
    cafe = "caf\u00e9".encode()
    os.mkdir(os.path.join(root, cafe))
    with open(os.path.join(root, cafe, b"in.txt"), "wb") as fh:
        fh.write(b"inside")
    f = Raw(env["port"]).login()
    c.true("CWD into a non-ASCII folder in 8-bit mode", f.cmd(b"CWD " + cafe).startswith("250"))
    c.eq("OPTS UTF8 ON", f.cmd("OPTS UTF8 ON"), "200 Ok")
    c.eq("PWD after the switch names the folder once", f.cmd("PWD"), '257 "/caf\u00e9" is working directory.')
    c.eq("a file there is found", f.cmd("SIZE in.txt"), "213 6")
    c.true("MKD there", f.cmd("MKD sub").startswith("257"))
    c.eq("no stray folder was made", sorted(os.listdir(root)), [cafe])
    c.true("the folder was made where the client is", os.path.isdir(os.path.join(root, cafe, b"sub")))
    c.eq("OPTS UTF8 OFF", f.cmd("OPTS UTF8 OFF"), "200 Ok")
    f.send("PWD")
    c.eq("PWD in 8-bit mode gives the same bytes", f.line(), b'257 "/' + cafe + b'" is working directory.')
    f.close()


def case_every_listed_name_is_reachable(env, c):
    """Names as a listing shows them can be fetched, renamed and deleted, in both modes: a
    name that is not UTF-8, and a backslash, which separates nothing on POSIX."""
    root = env["root"].encode()
    odd = [b"latin1-\xe9.txt", b"x\\secret.doc"]
    for utf8 in (False, True):
        for name in odd:
            with open(os.path.join(root, name), "wb") as fh:
                fh.write(b"data of " + name)
        f = Raw(env["port"]).login()
        mode = "UTF-8" if utf8 else "8-bit"
        if utf8:
            f.cmd("OPTS UTF8 ON")
        shown = listed_names(f, b"/")
        c.eq("%s: NLST shows each name as it is" % mode, shown, set(odd))
        _, long_list, _ = f.data(b"LIST")
        c.true("%s: LIST shows the backslash name whole" % mode, b" x\\secret.doc\r\n" in long_list, repr(long_list))
        for name in sorted(shown):
            c.eq("%s: RETR %r" % (mode, name), f.data(b"RETR " + name)[1], b"data of " + name)
            c.true("%s: RNFR %r" % (mode, name), f.cmd(b"RNFR " + name).startswith("350"))
            c.true("%s: RNTO %r" % (mode, name), f.cmd(b"RNTO " + name + b".2").startswith("250"))
            c.true("%s: DELE %r" % (mode, name), f.cmd(b"DELE " + name + b".2").startswith("250"))
        c.eq("%s: everything was reached" % mode, os.listdir(root), [])
        f.close()


# ---- 13: the root folder changes under the running server ---------------------------------

def day_log_text(logs):
    text = b""
    for n in sorted(os.listdir(logs)):
        if n.startswith("server-"):
            with open(os.path.join(logs, n), "rb") as fh:
                text += fh.read()
    return text


def case_root_replaced_or_moved(env, c):
    root = env["root"]
    with open(os.path.join(root, "old.txt"), "wb") as fh:
        fh.write(b"old")
    early = Raw(env["port"]).login()
    shutil.rmtree(root)
    os.mkdir(root)
    with open(os.path.join(root, "new.txt"), "wb") as fh:
        fh.write(b"new")
    f = Raw(env["port"]).login()
    _, got, last = f.data("NLST")
    c.eq("a new session lists the re-created root", got, b"new.txt\r\n")
    c.eq("a session from before lists it too", early.data("NLST")[1], b"new.txt\r\n")
    c.eq("and fetches from it", f.data("RETR new.txt")[1], b"new")
    moved = root + "-moved"
    os.rename(root, moved)
    first, _, _ = f.data("STOR planted.txt", upload=b"x")
    c.true("no upload into the root moved away", not first.startswith("150"), first)
    c.eq("the moved folder is left alone", sorted(os.listdir(moved)), ["new.txt"])
    os.rename(moved, root)
    c.eq("the root back in place serves again", f.data("RETR new.txt")[1], b"new")
    log = day_log_text(env["logs"])
    c.true("the change is logged", b"root folder replaced or moved" in log and b"root folder missing" in log, repr(log))
    f.close()
    early.close()


# ---- 13b: the day log under a flood of long user names --------------------------------------

def case_login_flood_log(env, c):
    """8 connections of one address send 8000-byte user names with wrong passwords for a few
    seconds, first all the same name, then a new name each time."""
    seconds = 8
    for varying in (False, True):
        for n in os.listdir(env["logs"]):
            if n.startswith("server-"):
                os.unlink(os.path.join(env["logs"], n))
        attempts = [0]
        stop = time.time() + seconds

        def flood(k):
            i = 0
            while time.time() < stop:
                try:
                    s = Raw(env["port"], source="127.0.0.60", timeout=10)
                    s.reply()
                    while time.time() < stop:
                        name = (("%d-%d-" % (k, i)) if varying else "") + "n" * 8000
                        i += 1
                        s.cmd("USER " + name[:8000])
                        r = s.cmd("PASS wrong")
                        attempts[0] += 1
                        if r.startswith("421"):
                            break
                    s.close()
                except (OSError, EOFError):
                    pass

        threads = [threading.Thread(target=flood, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        size = len(day_log_text(env["logs"]))
        uncut = attempts[0] * len("2026-01-01 00:00:00 [FTP] [login FAILED]  @ 127.0.0.60\r\n" + "n" * 8000)
        kind = "a new name each time" if varying else "one name"
        figure("login flood, %s: %d failed logins in %d s; day log %d bytes (%.1f MB a day), uncut lines would be "
               "%d bytes (%.1f MB a day)" % (kind, attempts[0], seconds, size, size * 86400 / seconds / 1e6, uncut,
                                             uncut * 86400 / seconds / 1e6))
        c.true("login flood (%s) ran" % kind, attempts[0] >= 8, str(attempts[0]))
        c.true("login flood (%s): under 600 log bytes a failed login" % kind, size < 600 * attempts[0], str(size))


# ---- 14: replies about paths and times ----------------------------------------------------

def case_path_and_time_replies(env, c):
    root = env["root"]
    with open(os.path.join(root, "f.txt"), "wb") as fh:
        fh.write(b"12345")
    f = Raw(env["port"]).login()
    r = f.cmd("MLST missing.txt")
    c.true("MLST of a missing file says no such file", r.startswith("550") and "Directory" not in r, r)
    first, _, _ = f.data("MLSD missing")
    c.true("MLSD of a missing path says no such file", first.startswith("550") and "Directory" not in first, first)
    first, _, _ = f.data("MLSD f.txt")
    c.true("MLSD of a file answers 501", first.startswith("501"), first)
    far = os.path.join(root, "far.txt")
    with open(far, "wb") as fh:
        fh.write(b"x")
    for when in (-(1 << 40), 1 << 40):
        try:
            os.utime(far, (when, when))
        except (OSError, OverflowError):
            continue
        r = f.cmd("MDTM far.txt")
        c.true("MDTM of %d has 14 digits" % when, re.fullmatch(r"213 \d{14}", r), r)
        _, got, _ = f.data("LIST -T far.txt")
        c.true("LIST of %d has a four-digit year" % when, re.search(rb" \d{4} far\.txt\r\n$", got), repr(got))
        r = f.cmd("MLST far.txt")
        c.true("MLST of %d has a 14-digit modify" % when, re.search(r"modify=\d{14};", r), r)
    r = f.cmd("MFMT 00000101000000 f.txt")
    stored = f.cmd("MDTM f.txt")
    c.true("MFMT says the time stored", r.startswith("213 Modify=" + stored[4:] + ";"), "%s / %s" % (r, stored))
    f.close()


CASES = [
    ("links", case_links_lead_nowhere),
    ("race", case_exchange_race),
    ("names", case_names_stay_apart),
    ("mlsd", case_mlsd_lines_start_with_type),
    ("noop-flood", case_noop_flood_during_transfer),
    ("diag-log", case_refused_path_log_is_bounded),
    ("idle-sockets", case_idle_sockets_lock_nobody_out),
    ("fifo", case_fifo_and_device_are_refused),
    ("control-chars", case_control_characters_in_names),
    ("foreign-pasv", case_foreign_passive_connection),
    ("replies", case_replies),
    ("listings", case_large_listings),
    ("emfile", case_listener_backs_off_without_descriptors),
    ("active-refused", case_failed_active_data_connection),
    ("never-read", case_clients_that_never_read),
    ("mlst-utf8", case_mlst_names_are_utf8),
    ("cwd-utf8", case_current_folder_survives_utf8_switch),
    ("odd-names", case_every_listed_name_is_reachable),
    ("root-moved", case_root_replaced_or_moved),
    ("replies-14", case_path_and_time_replies),
    ("login-flood-log", case_login_flood_log),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--only", default="", help="comma-separated case names")
    ap.add_argument("--race-tries", type=int, default=3000)
    ap.add_argument("--race-seconds", type=float, default=60)
    ap.add_argument("--entries", type=int, default=100000)
    ap.add_argument("--login-timeout", type=float, default=10, help="seconds, for the never-read case")
    ap.add_argument("--idle-timeout", type=float, default=4, help="seconds, for the never-read case")
    ap.add_argument("--default-timeouts", action="store_true",
                    help="leave the server's own bounds (60 s, 15 min), e.g. to measure a build without the options")
    a = ap.parse_args()
    only = set(filter(None, a.only.split(",")))
    c = Checks()
    for name, case in CASES:
        if only and name not in only:
            continue
        # A fresh server and tree per case: one attack's leftovers cannot hide another's.
        top = tempfile.mkdtemp(prefix="quay-ftp-hostile-")
        root, outside, logs = (os.path.join(top, n) for n in ("root", "outside", "logs"))
        for p in (root, outside, logs):
            os.makedirs(p)
        with open(os.path.join(outside, "secret.txt"), "wb") as fh:
            fh.write(b"OUTSIDE-SECRET")
        with open(os.path.join(outside, "outside-only.txt"), "wb") as fh:
            fh.write(b"")
        server = None
        print("case " + name)
        try:
            # The descriptor case runs its server with room for about 20 connections.
            prefix = ["prlimit", "--nofile=28"] if name == "emfile" else []
            extra = ["--log-dir", logs, "--day-log", logs]
            login_timeout, idle_timeout = (60, 900) if a.default_timeouts else (a.login_timeout, a.idle_timeout)
            if name == "never-read" and not a.default_timeouts:
                extra += ["--login-timeout-ms", str(int(a.login_timeout * 1000)),
                          "--idle-timeout-ms", str(int(a.idle_timeout * 1000))]
            server = Server(a.server, root, extra, prefix)
            env = {"port": server.port, "pid": server.proc.pid, "proc": server.proc, "root": root, "outside": outside,
                   "logs": logs, "race_tries": a.race_tries, "race_seconds": a.race_seconds, "entries": a.entries,
                   "login_timeout": login_timeout, "idle_timeout": idle_timeout}
            case(env, c)
        except Exception as e:  # an attack that breaks the server is a failure, with its message
            c.failures.append("%s: %s: %s" % (name, type(e).__name__, e))
        finally:
            if server:
                try:
                    server.stop()
                except Exception as e:
                    c.failures.append("%s: %s" % (name, e))
            shutil.rmtree(top, ignore_errors=True)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
