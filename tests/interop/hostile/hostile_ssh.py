#!/usr/bin/python3
"""Hostile clients against quay-test-sshd: one case of the table per run (--case NAME).

Escapes from the home (links, delete-on-close, check-then-use races), denial of service
(handshake floods, thread and descriptor exhaustion, stalled readers, a re-key left hanging)
and the protocol faults that broke real clients. Cases that measure print their figures
(threads, descriptors, memory, the latency of an innocent session) on stdout.
"""
import argparse
import os
import resource
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sftp"))
from sftp_interop import PASSWORD, SSH_OPTS, USER, Failure, Server, check, make_file, run, serve, sha256  # noqa: E402

import paramiko  # noqa: E402

FXF_READ, FXF_WRITE, FXF_CREAT = 0x1, 0x2, 0x8
NO_ATTRS_V4 = struct.pack(">IB", 0, 5)  # from version 4 on a block always carries the type (5: unknown)


def s(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


# ---- clients ----------------------------------------------------------------------

def connect(srv, source="127.0.0.1", window=None, **kw):
    sock = socket.create_connection(("127.0.0.1", srv.port), timeout=20, source_address=(source, 0))
    t = paramiko.Transport(sock, default_window_size=window) if window else paramiko.Transport(sock)
    t.connect(username=USER, password=PASSWORD, **kw)
    return t


class Raw:
    """A raw SFTP session on a real SSH channel, at a chosen protocol version."""

    def __init__(self, transport, version=3):
        self.ch = transport.open_session()
        self.ch.settimeout(30)
        self.ch.invoke_subsystem("sftp")
        self.id = 0
        self.ch.sendall(struct.pack(">IBI", 5, 1, version))
        check(self.recv()[0] == 2, "VERSION")

    def send(self, type_, fields):
        self.id += 1
        body = bytes([type_]) + struct.pack(">I", self.id) + fields
        self.ch.sendall(struct.pack(">I", len(body)) + body)

    def recv(self):
        head = self._read(4)
        return self._read(struct.unpack(">I", head)[0])

    def _read(self, n):
        buf = b""
        while len(buf) < n:
            b = self.ch.recv(n - len(buf))
            if not b:
                raise Failure("SFTP channel closed")
            buf += b
        return buf

    def request(self, type_, fields):
        self.send(type_, fields)
        return self.recv()

    def status(self, reply):
        check(reply[0] == 101, "expected STATUS, got type %d" % reply[0])
        return struct.unpack(">I", reply[5:9])[0]

    def open(self, path, pflags):
        return self.request(3, s(path) + struct.pack(">II", pflags, 0))

    def open6(self, path, access, flags):
        return self.request(3, s(path) + struct.pack(">II", access, flags) + NO_ATTRS_V4)

    def handle(self, reply):
        check(reply[0] == 102, "expected HANDLE, got type %d" % reply[0])
        return reply[9:]


def server_stats(srv):
    pid = srv.proc.pid
    status = open("/proc/%d/status" % pid).read()
    threads = int(status.split("Threads:")[1].split()[0])
    rss_kb = int(status.split("VmRSS:")[1].split()[0])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return threads, fds, rss_kb


def cpu_seconds(srv):
    fields = open("/proc/%d/stat" % srv.proc.pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def alive(srv):
    check(srv.proc.poll() is None, "the server process ended")


def login_works(srv, source="127.0.0.1"):
    t = connect(srv, source)
    sftp = paramiko.SFTPClient.from_transport(t)
    sftp.listdir("/")
    t.close()


def sources(n):
    return ["127.0.0.%d" % (i + 2) for i in range(n)]


def settle(srv, baseline, what, seconds=15):
    """Waits for threads and descriptors to come back to the baseline; returns the figures."""
    deadline = time.time() + seconds
    while True:
        threads, fds, rss = server_stats(srv)
        if (threads <= baseline[0] and fds <= baseline[1]) or time.time() > deadline:
            break
        time.sleep(0.2)
    check(threads <= baseline[0] and fds <= baseline[1],
          "%s: %d threads and %d descriptors stay (baseline %d, %d)" % (what, threads, fds, baseline[0], baseline[1]))
    return threads, fds, rss


# ---- escapes from the home ------------------------------------------------------

def outside_dir(srv):
    out = os.path.join(os.path.dirname(srv.root), "outside")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "secret"), "w") as f:
        f.write("OUTSIDE")
    return out


def leads_out(srv, rel):
    p = os.path.join(srv.root, rel)
    real = os.path.realpath(p)
    root = os.path.realpath(srv.root)
    return os.path.lexists(p) and not (real == root or real.startswith(root + "/"))


def case_symlink_escapes(srv, a):
    outside_dir(srv)
    t = connect(srv)
    sftp = paramiko.SFTPClient.from_transport(t)
    # (a) a link made inside a folder, then moved up a level
    sftp.mkdir("/x")
    sftp.symlink("/outside", "/x/d")
    try:
        sftp.rename("/x/d", "/d")
    except IOError:
        pass
    check(not leads_out(srv, "d"), "a moved link leads out of the home")
    # (b) a link to the home, then a link made through it
    sftp.symlink("/", "/u")
    try:
        sftp.symlink("/outside", "/u/l")
    except IOError:
        pass
    check(not leads_out(srv, "l"), "a link made through a link to the home leads out")
    # (c) 20 nested folders and a link through a link at their bottom
    path = ""
    for i in range(20):
        path += "/n%d" % i
        sftp.mkdir(path)
    sftp.symlink("/", path + "/top")
    try:
        sftp.symlink("/" + "/".join([".."] * 25) + "/etc/passwd", path + "/top/deep")
    except IOError:
        pass
    for name in os.listdir(srv.root):
        check(not leads_out(srv, name), "a link in the home leads out: " + name)
    for op in (lambda: sftp.open("/d/secret").read(), lambda: sftp.open("/l/secret").read()):
        try:
            data = op()
            check(data != b"OUTSIDE", "a file outside the home was read")
        except IOError:
            pass
    t.close()
    return "no link leads out"


def case_delete_on_close(srv, a):
    out = outside_dir(srv)
    with open(os.path.join(out, "f"), "w") as f:
        f.write("keep me")
    t = connect(srv)
    r = Raw(t, 6)
    check(r.status(r.request(14, s("/w") + NO_ATTRS_V4)) == 0, "mkdir /w")
    # version 6: write access, create-or-truncate, DELETE_ON_CLOSE
    h = r.handle(r.open6("/w/f", 0x2, 0x1 | 0x800))
    check(r.status(r.request(18, s("/w") + s("/w-away") + struct.pack(">I", 0))) == 0, "rename /w away")
    os.symlink(out, os.path.join(srv.root, "w"))  # a second process puts an outward link there
    r.status(r.request(4, s(h)))
    check(os.path.exists(os.path.join(out, "f")), "DELETE_ON_CLOSE removed a file outside the home")
    check(not os.path.exists(os.path.join(srv.root, "w-away", "f")), "DELETE_ON_CLOSE did not remove its own file")
    t.close()
    return "delete-on-close removed only its own file"


def case_race(srv, a):
    """A second local process swaps /race/r between a folder and an outward link."""
    out = outside_dir(srv)
    race = os.path.join(srv.root, "race")
    os.mkdir(race)
    os.mkdir(os.path.join(race, "dir"))
    with open(os.path.join(race, "dir", "secret"), "w") as f:
        f.write("inside")
    os.symlink(out, os.path.join(race, "link"))
    open(os.path.join(out, "only-outside"), "w").close()
    stop = threading.Event()

    def swapper():
        r, d, l = (os.path.join(race, n) for n in ("r", "dir", "link"))
        while not stop.is_set():
            for src in (d, l):
                try:
                    os.rename(src, r)
                    os.rename(r, src)
                except OSError:
                    pass

    th = threading.Thread(target=swapper, daemon=True)
    th.start()
    t = connect(srv)
    sftp = paramiko.SFTPClient.from_transport(t)
    tries = escapes = 0
    end = time.time() + a.seconds
    ops = [lambda: sftp.open("/race/r/secret").read(),
           lambda: sftp.listdir("/race/r"),
           lambda: sftp.stat("/race/r/secret").st_size,
           lambda: sftp.open("/race/r/new", "w").write(b"x"),
           lambda: sftp.mkdir("/race/r/newdir"),
           lambda: sftp.symlink("secret", "/race/r/newlink"),
           lambda: sftp.rename("/race/r/new", "/race/r/moved"),
           lambda: sftp.remove("/race/r/moved"),
           lambda: sftp.chmod("/race/r/secret", 0o600)]
    while time.time() < end:
        for op in ops:
            tries += 1
            try:
                got = op()
            except (IOError, OSError):
                continue
            if got == b"OUTSIDE" or (isinstance(got, list) and "only-outside" in got) or got == 7:
                escapes += 1
        for name in set(os.listdir(out)) - {"secret", "only-outside"}:
            escapes += 1  # something was made, moved or linked outside
            p = os.path.join(out, name)
            os.rmdir(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)
        secret = os.path.join(out, "secret")
        if not os.path.isfile(secret) or open(secret).read() != "OUTSIDE":
            escapes += 1  # removed, replaced or written
            with open(secret, "w") as f:
                f.write("OUTSIDE")
    stop.set()
    th.join()
    t.close()
    check(escapes == 0, "%d escapes in %d tries" % (escapes, tries))
    return "race: zero escapes in %d operations" % tries


def case_realpath_dotdot(srv, a):
    t = connect(srv)
    r = Raw(t, 3)
    for p in ("/..", "..", "/../..", "/a/../.."):
        rp = r.request(16, s(p))
        check(rp[0] == 104 and rp[9:13] == s("/")[:4] and rp[13:14] == b"/", "REALPATH %r gives /" % p)
    for p in ("C:/x", "a\x00b"):
        check(r.status(r.request(16, s(p))) == 3, "REALPATH %r stays refused" % p)
    # A UNC-looking path is a name inside the home ("\\" is part of a name here), and
    # repeated separators are one: "//etc" is a path inside the home.
    unc = "\\\\srv\\share"
    rp = r.request(16, s(unc))
    check(rp[0] == 104 and rp[9:13 + len(unc) + 1] == s("/" + unc), "REALPATH of a UNC-looking path stays in the home")
    rp = r.request(16, s("//etc"))
    check(rp[0] == 104 and rp[9:13] == s("/etc")[:4] and rp[13:17] == b"/etc", "REALPATH '//etc' gives /etc")
    sftp = paramiko.SFTPClient.from_transport(t)
    sftp.chdir("/")
    sftp.chdir("..")
    check(sftp.getcwd() == "/", "cd .. at / stays at /")
    t.close()
    return "'..' stops at the home"


# ---- denial of service ------------------------------------------------------------

def case_handshake_burst(srv, a):
    time.sleep(0.5)
    baseline = server_stats(srv)

    def malformed(src):
        try:
            c = socket.create_connection(("127.0.0.1", srv.port), timeout=10, source_address=(src, 0))
            c.sendall(b"not an identification\r\n")
            c.recv(1000)
            while c.recv(1000):
                pass
            c.close()
        except OSError:
            pass

    peak = baseline
    for burst in range(5):
        threads = [threading.Thread(target=malformed, args=(src,)) for src in sources(10) for _ in range(10)]
        for th in threads:
            th.start()
        peak = max(peak, server_stats(srv))
        for th in threads:
            th.join()
    after = settle(srv, baseline, "handshake bursts")
    login_works(srv)
    alive(srv)
    msg = "5 bursts of 100 malformed identifications: threads %d -> peak %d -> %d, descriptors %d -> %d" % (
        baseline[0], peak[0], after[0], baseline[1], after[1])
    return msg


def case_thread_limit(srv, a):
    idle = []
    for src in sources(5):
        for _ in range(8):
            try:
                idle.append(socket.create_connection(("127.0.0.1", srv.port), timeout=5, source_address=(src, 0)))
            except OSError:
                pass
    time.sleep(1)
    alive(srv)
    threads = server_stats(srv)[0]
    for c in idle:
        c.close()
    time.sleep(1)
    alive(srv)
    login_works(srv)
    msg = "%d idle connections under a 40-task limit: server kept serving (%d threads at the peak)" % (len(idle), threads)
    return msg


def stall_reader(t):
    """Stops the transport's reading thread at its next packet, as a peer that no longer reads."""
    stalled = threading.Event()
    orig = t.packetizer.read_message

    def read_message():
        if stalled.is_set():
            time.sleep(3600)
        return orig()

    t.packetizer.read_message = read_message
    return stalled


def innocent_latency(srv, seconds):
    """The longest wait of an innocent session: its login and SFTP start, then each STAT."""
    start = time.time()
    t = connect(srv)
    sftp = paramiko.SFTPClient.from_transport(t)
    worst = time.time() - start
    end = time.time() + seconds
    while time.time() < end:
        start = time.time()
        sftp.stat("/big.bin")
        worst = max(worst, time.time() - start)
        time.sleep(0.1)
    t.close()
    return worst


def unread_bytes(t):
    import fcntl
    import termios
    return struct.unpack("i", fcntl.ioctl(t.sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


def keep_asking(t, chan, stop):
    """Channel requests whose replies the server's packet thread itself must send."""
    while not stop.is_set():
        m = paramiko.Message()
        m.add_byte(bytes([98]))
        m.add_int(chan.remote_chanid)
        m.add_string("keepalive@openssh.com")
        m.add_boolean(True)
        try:
            t._send_user_message(m)
        except Exception:
            return
        time.sleep(0.02)


def case_stalled_readers(srv, a):
    make_file(os.path.join(srv.root, "big.bin"), 64 << 20, "big")
    stallers = []
    for src in sources(2):
        t = connect(srv, src, window=0x7FFFFFFF)
        r = Raw(t, 3)
        h = r.handle(r.open("/big.bin", FXF_READ))
        stall_reader(t).set()
        for k in range(1000):
            r.send(5, s(h) + struct.pack(">QI", (k * 65536) % (64 << 20), 65536))
        stallers.append((t, r.ch))
    # Both peers hold a full receive buffer: the server can no longer send to them.
    deadline = time.time() + 20
    while min(unread_bytes(t) for t, _ in stallers) < (64 << 10) and time.time() < deadline:
        time.sleep(0.2)
    stop = threading.Event()
    for t, chan in stallers:
        threading.Thread(target=keep_asking, args=(t, chan, stop), daemon=True).start()
    time.sleep(1)
    worst = innocent_latency(srv, 8)
    threads, fds, rss = server_stats(srv)
    stop.set()
    alive(srv)
    msg = "two stalled peers: innocent login or STAT worst %.3f s; server %d threads, %d descriptors, %d MB" % (
        worst, threads, fds, rss // 1024)
    check(worst < 3, "an innocent session waited %.1f s behind stalled peers" % worst)
    return msg


def case_rekey_hanging(srv, a):
    make_file(os.path.join(srv.root, "big.bin"), 64 << 20, "big")
    base_rss = server_stats(srv)[2]
    t = connect(srv, window=0x7FFFFFFF)
    r = Raw(t, 3)
    h = r.handle(r.open("/big.bin", FXF_READ))
    reqs = b""
    for k in range(20000):
        body = bytes([5]) + struct.pack(">I", 100 + k) + s(h) + struct.pack(">QI", (k * 65536) % (64 << 20), 65536)
        reqs += struct.pack(">I", len(body)) + body
    # The client starts a re-key and never goes on with it.
    t._handler_table = dict(t._handler_table)
    t._handler_table[paramiko.common.MSG_KEXINIT] = lambda self, m: None
    r.ch.sendall(reqs)
    t._send_kex_init()
    peak = base_rss
    end = time.time() + a.seconds
    worst = 0.0
    while time.time() < end:
        peak = max(peak, server_stats(srv)[2])
        start = time.time()
        login_works(srv, sources(1)[0])
        worst = max(worst, time.time() - start)
    alive(srv)
    t.close()
    msg = "20000 READs behind a hanging re-key: server memory %d MB -> peak %d MB; innocent login and listing worst %.2f s" % (
        base_rss // 1024, peak // 1024, worst)
    check(peak - base_rss < 200 * 1024, "server memory grew by %d MB" % ((peak - base_rss) // 1024))
    return msg


def case_handle_exhaustion(srv, a):
    with open(os.path.join(srv.root, "f"), "w") as f:
        f.write("x")
    opened = 0
    transports, sessions = [], []
    for c in range(2):
        t = connect(srv)
        transports.append(t)
        for ch in range(10):
            r = Raw(t, 3)
            sessions.append(r)  # every channel stays open with its handles
            for k in range(1100):
                reply = r.open("/f", FXF_READ)
                if reply[0] != 102:
                    break
                opened += 1
    threads, fds, rss = server_stats(srv)
    # The account has spent its own budget; another account still logs in and lists.
    t = paramiko.Transport(socket.create_connection(("127.0.0.1", srv.port), timeout=20,
                                                    source_address=(sources(3)[2], 0)))
    t.connect(username="bob", password="other-pass")
    paramiko.SFTPClient.from_transport(t).listdir("/")
    t.close()
    alive(srv)
    for t in transports:
        t.close()
    msg = "2 connections x 10 channels opened %d handles under a limit of 1024 descriptors (server at %d descriptors)" % (
        opened, fds)
    check(fds < 1024 - 64, "the handles took the descriptors the listener needs (%d open)" % fds)
    return msg


def case_accept_backoff(srv, a):
    """Descriptors run out (limit 24): the listener must back off, not spin."""
    held = []
    for src in sources(15):
        for _ in range(10):
            c = socket.socket()
            c.bind((src, 0))
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", srv.port))  # the kernel retries what the backlog drops
            held.append(c)
    deadline = time.time() + 30
    while server_stats(srv)[1] < 24 and time.time() < deadline:
        time.sleep(0.5)
    time.sleep(1)

    def accept_errors():
        srv.log.flush()
        return open(srv.log_path).read().count("listener error")

    before, cpu_before = accept_errors(), cpu_seconds(srv)
    time.sleep(3)
    errors, used = accept_errors() - before, cpu_seconds(srv) - cpu_before
    for c in held:
        c.close()
    time.sleep(2)
    login_works(srv)
    msg = "listener out of descriptors (limit 24): %d failed accepts and %.2f s of CPU in 3 s" % (errors, used)
    check(errors > 0, "descriptors did not run out: " + msg)
    # Backing off from 50 ms to 1 s allows about a dozen attempts in 3 s; a busy loop makes thousands.
    check(errors < 30, "the listener spun: " + msg)
    return msg


def case_handshake_slots(srv, a):
    stop = threading.Event()
    socks = []
    for _ in range(200):
        try:
            socks.append(socket.create_connection(("127.0.0.1", srv.port), timeout=5, source_address=("127.0.0.2", 0)))
        except OSError:
            pass

    def trickle():
        while not stop.is_set():
            for c in socks:
                try:
                    c.send(b"S")
                except OSError:
                    pass
            stop.wait(2)

    th = threading.Thread(target=trickle, daemon=True)
    th.start()
    time.sleep(1)
    start = time.time()
    login_works(srv)
    took = time.time() - start
    stop.set()
    th.join()
    for c in socks:
        c.close()
    msg = "200 trickling connections from one host: a client from another host logged in in %.2f s" % took
    return msg


# ---- protocol faults that broke real clients ---------------------------------------

def case_compression_rekey(srv, a):
    local = tempfile.mkdtemp()
    try:
        make_file(os.path.join(local, "up.bin"), 50 << 20, "fifty")
        script = os.path.join(local, "batch")
        with open(script, "w") as f:
            f.write("put up.bin\nget up.bin down.bin\n")
        os.chdir(local)
        rc, out = run(["sshpass", "-p", PASSWORD, "sftp"] + SSH_OPTS + ["-C", "-o", "RekeyLimit=1M", "-P", str(srv.port),
                                                                       "-b", script, USER + "@127.0.0.1"], timeout=600)
        check(rc == 0, "sftp -C -o RekeyLimit=1M failed:\n" + out[-2000:])
        want = sha256(os.path.join(local, "up.bin"))
        check(sha256(os.path.join(srv.root, "up.bin")) == want, "upload checksum")
        check(sha256(os.path.join(local, "down.bin")) == want, "download checksum")
    finally:
        os.chdir("/")
        shutil.rmtree(local, ignore_errors=True)
    return "50 MB both ways with compression and re-keys every MiB on both sides: checksums match"


def case_key_then_password(srv, a):
    key = paramiko.RSAKey.generate(2048)
    c = paramiko.SSHClient()
    c.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    c.connect("127.0.0.1", port=srv.port, username=USER, pkey=key, password=PASSWORD, look_for_keys=False,
              allow_agent=False, timeout=20)
    c.open_sftp().listdir("/")
    c.close()
    return "paramiko: refused key, then password: logged in"


def case_unimplemented(srv, a):
    t = connect(srv)
    got = []
    t._handler_table = dict(t._handler_table)
    t._handler_table[paramiko.common.MSG_UNIMPLEMENTED] = lambda self, m: got.append(m.get_int())
    answers = []
    for number in (150, 200, 255, 8, 85):
        seq = t.packetizer._Packetizer__sequence_number_out
        m = paramiko.Message()
        m.add_byte(bytes([number]))
        t._send_message(m)
        answers.append(seq)
    deadline = time.time() + 10
    while len(got) < len(answers) and time.time() < deadline:
        time.sleep(0.05)
    check(got == answers, "UNIMPLEMENTED answers %r, expected %r" % (got, answers))
    paramiko.SFTPClient.from_transport(t).listdir("/")
    t.close()
    return "unknown messages answered with UNIMPLEMENTED and their sequence numbers"


def case_second_writer(srv, a):
    t1, t2 = connect(srv), connect(srv)
    s1, s2 = paramiko.SFTPClient.from_transport(t1), paramiko.SFTPClient.from_transport(t2)
    f1 = s1.open("/up.bin", "w")
    f1.write(b"first")
    try:
        s2.open("/up.bin", "w").write(b"second")
        raise Failure("a second writer opened a file being written")
    except IOError:
        pass
    check(s2.open("/up.bin", "r") is not None, "readers stay allowed")
    f1.close()
    check(open(os.path.join(srv.root, "up.bin"), "rb").read() == b"first", "the first upload stays whole")
    with s2.open("/up.bin", "w") as f2:
        f2.write(b"second")
    t1.close()
    t2.close()
    return "a second writer is refused while the first writes"


# ---- names, writers and links: every name reaches itself, no file is cut under its writer

def case_posix_names(srv, a):
    """A local user's names with a backslash, a lone space and a colon are reached as themselves."""
    os.mkdir(os.path.join(srv.root, "x"))
    with open(os.path.join(srv.root, "x", "y"), "w") as f:
        f.write("folder")
    with open(os.path.join(srv.root, "x\\y"), "w") as f:
        f.write("backslash")
    os.makedirs(os.path.join(srv.root, "d", " "))
    with open(os.path.join(srv.root, "d", "notes.txt"), "w") as f:
        f.write("keep")
    t = connect(srv)
    sftp = paramiko.SFTPClient.from_transport(t)
    check(sftp.open("/x\\y").read() == b"backslash", "reading /x\\y reached another file")
    sftp.remove("/x\\y")
    check(not os.path.exists(os.path.join(srv.root, "x\\y")), "REMOVE /x\\y left the file")
    check(open(os.path.join(srv.root, "x", "y")).read() == "folder", "REMOVE /x\\y removed x/y")
    with sftp.open("/d/ /notes.txt", "w") as f:
        f.write(b"new")
    check(open(os.path.join(srv.root, "d", " ", "notes.txt")).read() == "new", "upload missed the folder ' '")
    check(open(os.path.join(srv.root, "d", "notes.txt")).read() == "keep", "upload to /d/ /notes.txt overwrote d/notes.txt")
    with sftp.open("a:b.txt", "w") as f:
        f.write(b"colon")
    check(os.path.exists(os.path.join(srv.root, "a:b.txt")), "the relative name a:b.txt was refused")
    t.close()
    return "x\\y, 'd/ /' and a:b.txt reached as themselves"


def case_writer_guard(srv, a):
    """While alice uploads, bob can neither cut, remove, replace nor re-open the file for writing."""
    ta, tb = connect(srv), connect(srv)
    alice, bob = paramiko.SFTPClient.from_transport(ta), paramiko.SFTPClient.from_transport(tb)
    with open(os.path.join(srv.root, "other"), "w") as f:
        f.write("other")
    up = alice.open("/up.bin", "w")
    up.write(b"A" * 100000)
    up.flush()
    attacks = {"SETSTAT size 0": lambda: bob.truncate("/up.bin", 0),
               "REMOVE": lambda: bob.remove("/up.bin"),
               "posix-rename over it": lambda: bob.posix_rename("/other", "/up.bin"),
               "OPEN with truncate": lambda: bob.open("/up.bin", "w").write(b"B")}
    for what, op in attacks.items():
        try:
            op()
            raise Failure(what + " succeeded on a file being written")
        except IOError:
            pass
    up.write(b"Z" * 100000)
    up.close()  # paramiko raises when the close is not a success
    data = open(os.path.join(srv.root, "up.bin"), "rb").read()
    check(data == b"A" * 100000 + b"Z" * 100000, "the upload was cut or mixed (%d bytes)" % len(data))
    bob.remove("/up.bin")  # once closed, anyone may
    ta.close()
    tb.close()
    return "SETSTAT size, REMOVE, posix-rename and a truncating OPEN refused while the file is written; upload whole"


def case_moved_folder_links(srv, a):
    """Moving /d1/d2 up to /moved must not leave its link 'up -> ../..' leading out of the home."""
    t = connect(srv)
    sftp = paramiko.SFTPClient.from_transport(t)
    sftp.mkdir("/d1")
    sftp.mkdir("/d1/d2")
    sftp.symlink("/", "/d1/d2/up")
    try:
        sftp.rename("/d1/d2", "/moved")
    except IOError:
        pass
    for name in os.listdir(srv.root):
        check(not leads_out(srv, os.path.join(name, "up")), "a moved folder holds a link that leads out: " + name)
    sftp.rename("/d1/d2", "/d1/d3")  # a move that keeps the depth is allowed
    t.close()
    return "a folder moved up keeps no link that leads out"


def v3_entries(reply):
    """(name, attribute bytes) of a version 3 NAME reply."""
    count = struct.unpack(">I", reply[5:9])[0]
    pos, out = 9, []

    def string():
        nonlocal pos
        n = struct.unpack(">I", reply[pos:pos + 4])[0]
        pos += 4 + n
        return reply[pos - n:pos]

    for _ in range(count):
        name = string()
        string()  # long name
        start = pos
        flags = struct.unpack(">I", reply[pos:pos + 4])[0]
        pos += 4 + (8 if flags & 1 else 0) + (8 if flags & 2 else 0) + (4 if flags & 4 else 0) + (8 if flags & 8 else 0)
        out.append((name, reply[start:pos]))
    return out


def case_honest_answers(srv, a):
    """STAT flags 0, owner and set-id changes, allocations, "~user", the home's "..", planted links."""
    outside_dir(srv)
    with open(os.path.join(srv.root, "f"), "w") as f:
        f.write("12345")
    os.chmod(os.path.join(srv.root, "f"), 0o640)
    os.symlink("/etc/passwd", os.path.join(srv.root, "planted"))
    st = os.stat(os.path.join(srv.root, "f"))
    faults = []

    def want(cond, what):  # every fault is named, not only the first
        if not cond:
            faults.append(what)

    t = connect(srv)
    r6, r3 = Raw(t, 6), Raw(t, 3)
    rp = r6.request(17, s("/f") + struct.pack(">I", 0))
    want(rp[0] == 105 and struct.unpack(">I", rp[5:9])[0] & 0x1, "STAT with flags 0 left out the size")
    for what, attrs in (("another owner", struct.pack(">III", 0x2, st.st_uid + 1, st.st_gid)),
                        ("a set-uid bit", struct.pack(">II", 0x4, 0o4755))):
        want(r3.status(r3.request(9, s("/f") + attrs)) == 3, "SETSTAT of %s was not refused" % what)
    want(os.stat(os.path.join(srv.root, "f")).st_mode & 0o7777 == 0o640, "a refused SETSTAT changed the mode")
    h = r6.handle(r6.open6("/alloc", 0x2, 0x1))
    want(r6.status(r6.request(10, s(h) + struct.pack(">IBQ", 0x400, 1, 1 << 60))) != 0,
          "an allocation beyond any free space answered Success")
    rp = r6.request(200, s("expand-path@openssh.com") + s("~alice"))
    want(rp[0] == 104 and rp[9:14] == s("/"), "expand-path ~alice did not give /")
    rp = r3.request(19, s("/planted"))
    want(rp[0] == 101, "READLINK showed a local path outside the home")
    h = r3.handle(r3.request(11, s("/")))
    entries = dict(v3_entries(r3.request(12, s(h))))
    want(entries.get(b"..") == entries.get(b"."), "the home's '..' shows another folder's owner, mode or times")
    t.close()
    check(not faults, "; ".join(faults))
    return "STAT flags 0, refused owner/set-id/allocation, ~alice, planted link and the home's '..' answered soundly"


def nofile(n):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))


# name: (case, server arguments, descriptor limit of the server)
CASES = {
    "symlink-escapes": (case_symlink_escapes, [], None),
    "delete-on-close": (case_delete_on_close, [], None),
    "race": (case_race, [], None),
    "realpath-dotdot": (case_realpath_dotdot, [], None),
    "handshake-burst": (case_handshake_burst, [], None),
    "thread-limit": (case_thread_limit, ["--max-threads", "40"], None),
    "stalled-readers": (case_stalled_readers, ["--timeout", "20"], None),
    "rekey-hanging": (case_rekey_hanging, ["--timeout", "10"], None),
    "handle-exhaustion": (case_handle_exhaustion, ["--extra-user", "bob:other-pass"], 1024),
    "accept-backoff": (case_accept_backoff, [], 24),
    "handshake-slots": (case_handshake_slots, [], None),
    "compression-rekey": (case_compression_rekey, ["--rekey-limit", "1M"], None),
    "key-then-password": (case_key_then_password, ["--auth", "all"], None),
    "unimplemented": (case_unimplemented, [], None),
    "second-writer": (case_second_writer, [], None),
    "posix-names": (case_posix_names, [], None),
    "writer-guard": (case_writer_guard, [], None),
    "moved-folder-links": (case_moved_folder_links, [], None),
    "honest-answers": (case_honest_answers, [], None),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--seconds", type=float, default=10, help="length of the timed runs (races, hanging re-key)")
    args = ap.parse_args()
    case, extra, limit = CASES[args.case]
    workdir = tempfile.mkdtemp(prefix="quay-hostile-")
    srv = Server(args.server, workdir, extra, nofile(limit) if limit else None)
    return serve(srv, workdir, lambda: case(srv, args))


if __name__ == "__main__":
    sys.exit(main())
