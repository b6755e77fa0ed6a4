#!/usr/bin/python3
"""Hostile clients against quay-test-sshd that press on the server's limits: one case per run
(--case NAME), beside hostile_ssh.py and built on its clients.

Authentication attempts that do not count, the default algorithm offer, SFTP message framing
(memory held for announced lengths, slow uploads, oversized writes), logged client text,
both address families, and the per-account and per-address budgets. Cases that measure print
their figures on stdout.
"""
import argparse
import os
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sftp"))
from hostile_ssh import FXF_READ, Raw, alive, connect, login_works, nofile, s, server_stats, sources  # noqa: E402
from sftp_interop import PASSWORD, USER, Failure, Server, check, run, serve  # noqa: E402

import paramiko  # noqa: E402

OTHER_USER, OTHER_PASSWORD = "bob", "other-pass"


# ---- authentication -----------------------------------------------------------------

def case_many_keys(srv, a):
    """paramiko tries every key it was given before the password; the server offers only
    passwords, so those attempts must not use up the four refusals."""
    keydir = tempfile.mkdtemp()
    files = []
    for k in range(6):
        key = paramiko.ECDSAKey.generate()
        path = os.path.join(keydir, "id_%d" % k)
        key.write_private_key_file(path)
        files.append(path)
    c = paramiko.SSHClient()
    c.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    try:
        c.connect("127.0.0.1", port=srv.port, username=USER, password=PASSWORD, key_filename=files,
                  look_for_keys=False, allow_agent=False, timeout=20)
    except paramiko.SSHException as e:
        raise Failure("paramiko with 6 keys never reached its password: %s" % e)
    c.open_sftp().listdir("/")
    c.close()
    # Password failures still count: the fourth wrong password ends the connection.
    t = paramiko.Transport(socket.create_connection(("127.0.0.1", srv.port), timeout=20))
    t.start_client(timeout=20)
    refused = 0
    for _ in range(4):
        try:
            t.auth_password(USER, "wrong")
        except paramiko.AuthenticationException:
            refused += 1
    check(refused == 4, "only %d of 4 wrong passwords were answered" % refused)
    deadline = time.time() + 5
    while t.is_active() and time.time() < deadline:
        time.sleep(0.1)
    check(not t.is_active(), "the connection stays open after 4 wrong passwords")
    t.close()
    return "paramiko with 6 keys, then the password: logged in; 4 wrong passwords end the connection"


# ---- the default offer ---------------------------------------------------------------

# ssh-audit 2.5 (Debian's) rates the NIST curves "[fail] using weak elliptic curves"; later
# versions rate them a warning. The offer keeps them, as OpenSSH does; every other verdict
# must be above "fail".
NIST_CURVE_VERDICT = ("ecdh-sha2-nistp", "using weak elliptic curves")


def case_ssh_audit(srv, a):
    rc, out = run(["ssh-audit", "-n", "-2", "-p", str(srv.port), "127.0.0.1"], timeout=120)
    check("# key exchange algorithms" in out, "ssh-audit did not audit the server:\n" + out[-2000:])
    fails = [line.strip() for line in out.splitlines()
             if "[fail]" in line and not (NIST_CURVE_VERDICT[0] in line and NIST_CURVE_VERDICT[1] in line)]
    check(not fails, "ssh-audit fails:\n" + "\n".join(fails))
    offered = [line.split()[1] for line in out.splitlines() if line.startswith(("(kex)", "(key)", "(enc)", "(mac)"))]
    for weak in ("cbc", "3des", "blowfish", "cast128", "hmac-sha1", "hmac-md5", "group1-sha1", "group14-sha1",
                 "exchange-sha1", "ssh-rsa", "ssh-dss", "hmac-sha2-224", "hmac-sha2-384"):
        check(not any(weak in name for name in offered), "the default offer has " + weak)
    key = [line for line in out.splitlines() if line.startswith("(key) rsa-sha2-256")]
    check(key and "3072" in out, "the RSA host key is not 3072 bits")
    return "ssh-audit against the default offer: no fail beyond the NIST-curve verdict of ssh-audit 2.5 (%d names)" % (
        len(offered))


# ---- SFTP message framing ---------------------------------------------------------------

def case_length_memory(srv, a):
    """20 connections x 10 channels that send only a message length: the server must not
    allocate what the lengths announce."""
    time.sleep(0.5)
    before = server_stats(srv)[2]
    held = []
    for src in sources(20):
        t = connect(srv, src)
        for k in range(10):
            r = Raw(t, 3)
            # half announce the largest message taken, half 2 MiB (a WRITE too long)
            r.ch.sendall(struct.pack(">I", (256 + 1) * 1024 if k % 2 else 2 << 20))
            held.append((t, r))
    time.sleep(3)
    peak = server_stats(srv)[2]
    for t, _ in held[::10]:
        t.close()
    alive(srv)
    login_works(srv)
    grown = (peak - before) // 1024
    msg = "200 channels holding only a length: server memory %d MB -> %d MB (+%d MB)" % (
        before // 1024, peak // 1024, grown)
    check(grown < 80, msg)
    return msg


def trickle(ch, data, rate, chunk=1024):
    """Sends `data` at about `rate` bytes a second."""
    for off in range(0, len(data), chunk):
        ch.sendall(data[off:off + chunk])
        time.sleep(chunk / rate)


def case_slow_upload(srv, a):
    """Time-out 3 s: a 255 KiB WRITE that takes 10 s to arrive is served; a WRITE that stops
    half way ends the session once 3 s have passed without a byte."""
    t = connect(srv)
    r = Raw(t, 3)
    h = r.handle(r.open("/slow.bin", 0x2 | 0x8))
    data = os.urandom(255 * 1024)
    body = bytes([6]) + struct.pack(">I", 77) + s(h) + struct.pack(">Q", 0) + s(data)
    start = time.time()
    try:
        trickle(r.ch, struct.pack(">I", len(body)) + body, 26 * 1024)
    except OSError as e:
        raise Failure("the session ended %.1f s into a WRITE that kept arriving: %s" % (time.time() - start, e))
    took = time.time() - start
    reply = r.recv()
    check(r.status(reply) == 0, "the slow WRITE was refused")
    check(r.status(r.request(4, s(h))) == 0, "CLOSE")
    check(open(os.path.join(srv.root, "slow.bin"), "rb").read() == data, "the slow upload arrived damaged")
    # Half a WRITE, then silence: the session must end about one time-out later.
    r2 = Raw(t, 3)
    h2 = r2.handle(r2.open("/cut.bin", 0x2 | 0x8))
    body = bytes([6]) + struct.pack(">I", 78) + s(h2) + struct.pack(">Q", 0) + s(data)
    r2.ch.sendall(struct.pack(">I", len(body)) + body[:len(body) // 2])
    stalled = time.time()
    r2.ch.settimeout(20)
    try:
        ended = r2.ch.recv(1) == b""
    except socket.timeout:
        ended = False
    waited = time.time() - stalled
    check(ended, "a silent half message did not end its session")
    check(2 <= waited <= 10, "the silent session ended after %.1f s (time-out 3 s)" % waited)
    t.close()
    return "255 KiB WRITE over %.1f s with a 3 s time-out: stored whole; a silent half WRITE ended after %.1f s" % (
        took, waited)


# ---- addresses, budgets and caps -------------------------------------------------------

def case_dual_stack(srv, a):
    for host in ("::1", "127.0.0.1"):
        fam = socket.AF_INET6 if ":" in host else socket.AF_INET
        sock = socket.socket(fam, socket.SOCK_STREAM)
        sock.settimeout(20)
        sock.connect((host, srv.port))
        t = paramiko.Transport(sock)
        t.connect(username=USER, password=PASSWORD)
        paramiko.SFTPClient.from_transport(t).listdir("/")
        t.close()
    return "one SFTP listener answers on ::1 and 127.0.0.1"


def open_until_refused(t, channels, path, per_channel=1100):
    opened, sessions = 0, []
    for _ in range(channels):
        r = Raw(t, 3)
        sessions.append(r)
        for k in range(per_channel):
            if r.open(path, FXF_READ)[0] != 102:
                break
            opened += 1
    return opened, sessions


def case_account_handles(srv, a):
    """Descriptor limit 1024: one account opens handles over 4 connections from 4 addresses
    until refused; another account can still open files."""
    with open(os.path.join(srv.root, "f"), "w") as f:
        f.write("x")
    held, opened = [], 0
    for src in sources(4):
        t = connect(srv, src)
        n, sessions = open_until_refused(t, 5, "/f")
        held.append((t, sessions))
        opened += n
    fds = server_stats(srv)[1]
    t = paramiko.Transport(socket.create_connection(("127.0.0.1", srv.port), timeout=20,
                                                    source_address=(sources(6)[5], 0)))
    t.connect(username=OTHER_USER, password=OTHER_PASSWORD)
    r = Raw(t, 3)
    others = sum(1 for _ in range(20) if r.open("/f", FXF_READ)[0] == 102)
    alive(srv)
    msg = "alice holds %d handles over 4 connections (server at %d descriptors); bob then opened %d of 20" % (
        opened, fds, others)
    check(others == 20, msg)
    check(fds < 1024 - 64, "the handles took the descriptors the listener needs: " + msg)
    for tt, _ in held:
        tt.close()
    t.close()
    return msg


def case_session_caps(srv, a):
    """Descriptor limit 1024: one account opens idle sessions until refused; another account
    and another address still log in."""
    time.sleep(0.5)
    before = server_stats(srv)[1]
    held, refused = [], 0
    for src in sources(8):
        for _ in range(10):
            try:
                held.append(connect(srv, src))
            except (paramiko.SSHException, EOFError, OSError):
                refused += 1
    fds = server_stats(srv)[1]
    t = paramiko.Transport(socket.create_connection(("127.0.0.1", srv.port), timeout=20,
                                                    source_address=(sources(10)[9], 0)))
    t.connect(username=OTHER_USER, password=OTHER_PASSWORD)
    paramiko.SFTPClient.from_transport(t).listdir("/")
    t.close()
    alive(srv)
    msg = "80 logins of one account: %d sessions held, %d refused; descriptors %d -> %d; another account logged in" % (
        len(held), refused, before, fds)
    check(len(held) <= 32, "one account holds more than its cap: " + msg)
    check(fds < 1024 - 64, msg)
    for tt in held:
        tt.close()
    return msg


# name: (case, server arguments, descriptor limit of the server)
CASES = {
    "many-keys": (case_many_keys, [], None),
    "ssh-audit": (case_ssh_audit, ["--product-algorithms", "1"], None),
    "length-memory": (case_length_memory, [], None),
    "slow-upload": (case_slow_upload, ["--timeout", "3"], None),
    "dual-stack": (case_dual_stack, ["--listen", "both"], None),
    "account-handles": (case_account_handles, ["--extra-user", OTHER_USER + ":" + OTHER_PASSWORD], 1024),
    "session-caps": (case_session_caps, ["--extra-user", OTHER_USER + ":" + OTHER_PASSWORD], 1024),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    args = ap.parse_args()
    case, extra, limit = CASES[args.case]
    workdir = tempfile.mkdtemp(prefix="quay-limits-")
    srv = Server(args.server, workdir, extra, nofile(limit) if limit else None)
    return serve(srv, workdir, lambda: case(srv, args))


if __name__ == "__main__":
    sys.exit(main())
