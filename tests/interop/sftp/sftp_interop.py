#!/usr/bin/python3
"""Interop tests of the SFTP subsystem of quay-test-sshd with real clients on 127.0.0.1.

Each client lists, uploads, downloads, resumes, renames, makes and removes folders, removes
files, changes modes (accepted without effect) and makes a symbolic link inside the root;
every transferred file is checked by SHA-256. The paramiko run also pins raw protocol bytes
over the real SSH connection, writes and reads beyond 4 GiB in a sparse file, and runs the
hostile-path suite.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

USER, PASSWORD, VAULT = "alice", "s3cret-pass", "master-pw"
SSH_OPTS = ["-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-o", "BatchMode=no",
            "-o", "ConnectTimeout=10"]
FOUR_GIB = 4 << 30


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                return h.hexdigest()
            h.update(b)


class Server:
    def __init__(self, binary, workdir, extra=(), preexec_fn=None):
        self.storage = tempfile.mkdtemp(dir=workdir)
        self.root = os.path.join(workdir, "root")
        os.mkdir(self.root)
        self.log_path = os.path.join(self.storage, "server.log")
        self.log = open(self.log_path, "w")
        cmd = [binary, "--port", "0", "--storage", self.storage, "--root", self.root, "--user", USER,
               "--password", PASSWORD, "--vault", VAULT] + list(extra)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.log, text=True, preexec_fn=preexec_fn)
        m = re.match(r"listening on (\d+)", self.proc.stdout.readline())
        if not m:
            raise RuntimeError("server did not start")
        self.port = int(m.group(1))

    def stop(self):
        self.proc.terminate()
        try:
            rc = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("server did not stop on SIGTERM")
        self.log.close()
        if rc != 0:  # a sanitizer report ends the server with an error code
            raise Failure("server exited with %d:\n%s" % (rc, open(self.log_path).read()[-3000:]))


def run(cmd, timeout=120, input_text=None):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, input=input_text)
    return p.returncode, p.stdout + p.stderr


def make_file(path, size, seed):
    with open(path, "wb") as f:
        f.write(hashlib.sha256(seed.encode()).digest() * (size // 32) + b"x" * (size % 32))


def common_checks(srv, local, label):
    """What every client must leave behind after the common script."""
    r = srv.root
    check(os.path.isdir(os.path.join(r, "dir")), label + ": mkdir")
    check(not os.path.exists(os.path.join(r, "gone")), label + ": rmdir")
    check(not os.path.exists(os.path.join(r, "removed.bin")), label + ": rm")
    check(sha256(os.path.join(r, "dir", "renamed.bin")) == sha256(os.path.join(local, "up.bin")), label + ": put+rename")
    check(sha256(os.path.join(local, "down.bin")) == sha256(os.path.join(local, "up.bin")), label + ": get")
    check(sha256(os.path.join(r, "resume.bin")) == sha256(os.path.join(local, "resume.bin")), label + ": resumed put")
    check(sha256(os.path.join(local, "resumed-get.bin")) == sha256(os.path.join(r, "big.bin")), label + ": resumed get")
    check(os.stat(os.path.join(r, "dir", "renamed.bin")).st_mode & 0o777 == 0o777, label + ": chmod applied")
    check(os.path.exists(os.path.join(r, "keep.bin")) and sha256(os.path.join(r, "keep.bin")) == sha256(os.path.join(local, "keep.bin")),
          label + ": rename onto an existing file must not replace it")


TAIL = 100_000


def sparse(path, prefix, tail_seed=None):
    """A file of `prefix` zero bytes (a hole), then TAIL bytes when a seed is given."""
    with open(path, "wb") as f:
        f.truncate(prefix)
        if tail_seed:
            f.seek(prefix)
            f.write(hashlib.sha256(tail_seed.encode()).digest() * (TAIL // 32))


def tail_sha(path, offset):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(offset)
        h.update(f.read())
    return h.hexdigest()


def prepare_huge(srv, local):
    """Resumes that write and read past 4 GiB: only the tails travel."""
    at = FOUR_GIB + 1000
    sparse(os.path.join(srv.root, "huge-up.bin"), at)
    sparse(os.path.join(local, "huge-up.bin"), at, "up-tail")
    sparse(os.path.join(srv.root, "huge-down.bin"), at, "down-tail")
    sparse(os.path.join(local, "huge-down.bin"), at)


def check_huge(srv, local, label):
    at = FOUR_GIB + 1000
    for name in ("huge-up.bin", "huge-down.bin"):
        a, b = os.path.join(srv.root, name), os.path.join(local, name)
        check(os.path.getsize(a) == os.path.getsize(b) == at + TAIL // 32 * 32, label + ": size of " + name)
        check(tail_sha(a, FOUR_GIB) == tail_sha(b, FOUR_GIB), label + ": SHA-256 beyond 4 GiB of " + name)


def prepare(srv, local):
    make_file(os.path.join(local, "up.bin"), 3_000_000 + 7, "up")
    make_file(os.path.join(local, "keep.bin"), 1000, "keep")
    shutil.copy(os.path.join(local, "keep.bin"), os.path.join(srv.root, "keep.bin"))
    make_file(os.path.join(local, "resume.bin"), 2_000_000, "resume")
    with open(os.path.join(local, "resume.bin"), "rb") as f:
        head = f.read(700_000)
    with open(os.path.join(srv.root, "resume.bin"), "wb") as f:
        f.write(head)
    make_file(os.path.join(srv.root, "big.bin"), 1_500_000, "big")
    with open(os.path.join(srv.root, "big.bin"), "rb") as f:
        head = f.read(400_000)
    with open(os.path.join(local, "resumed-get.bin"), "wb") as f:
        f.write(head)
    make_file(os.path.join(srv.root, "removed.bin"), 10, "rm")
    os.mkdir(os.path.join(srv.root, "gone"))


def batch_script(local, head, failing_rename, rename, tail):
    """The common command script of the batch clients (OpenSSH sftp, psftp)."""
    lines = head + ["put up.bin", "get up.bin down.bin", "reput resume.bin", "reget big.bin resumed-get.bin",
                    "reput huge-up.bin", "reget huge-down.bin", "mkdir dir"] + \
        ([failing_rename + " up.bin keep.bin"] if failing_rename else []) + \
        [rename + " up.bin dir/renamed.bin", "chmod 777 dir/renamed.bin", "rmdir gone", "rm removed.bin"] + tail
    script = os.path.join(local, "batch")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    return script


def client_openssh(srv, local):
    prepare(srv, local)
    prepare_huge(srv, local)
    # OpenSSH's rename replaces the target through posix-rename@openssh.com: no failing rename here.
    script = batch_script(local, ["ls -l"], None, "rename", ["ln -s dir/renamed.bin link", "ls -l dir"])
    os.chdir(local)
    rc, out = run(["sshpass", "-p", PASSWORD, "sftp"] + SSH_OPTS + ["-P", str(srv.port), "-b", script,
                                                                  USER + "@127.0.0.1"])
    check(rc == 0, "openssh sftp failed:\n" + out[-3000:])
    common_checks(srv, local, "openssh")
    check_huge(srv, local, "openssh")
    check(os.readlink(os.path.join(srv.root, "link")) == "dir/renamed.bin", "openssh: symlink inside the root")
    # scp (SFTP protocol) both ways
    rc, out = run(["sshpass", "-p", PASSWORD, "scp"] + SSH_OPTS + ["-P", str(srv.port), os.path.join(local, "up.bin"),
                                                                 USER + "@127.0.0.1:/scp.bin"])
    check(rc == 0, "scp put failed:\n" + out[-2000:])
    rc, out = run(["sshpass", "-p", PASSWORD, "scp"] + SSH_OPTS + ["-P", str(srv.port), USER + "@127.0.0.1:/scp.bin",
                                                                 os.path.join(local, "scp-back.bin")])
    check(rc == 0, "scp get failed:\n" + out[-2000:])
    check(sha256(os.path.join(local, "scp-back.bin")) == sha256(os.path.join(local, "up.bin")), "scp round trip")
    return "openssh sftp + scp ok"


def host_fingerprint(port):
    rc, out = run(["ssh-keyscan", "-t", "rsa", "-p", str(port), "127.0.0.1"], timeout=20)
    keyfile = tempfile.mktemp()
    with open(keyfile, "w") as f:
        f.write("\n".join(l for l in out.splitlines() if not l.startswith("#")))
    rc, fp = run(["ssh-keygen", "-lf", keyfile])
    os.unlink(keyfile)
    return fp.split()[1]


def client_psftp(srv, local):
    prepare(srv, local)
    prepare_huge(srv, local)
    # psftp 0.78 has no command that makes symbolic links; -be lets it go on after the
    # refused rename onto keep.bin.
    script = batch_script(local, ["ls"], "mv", "mv", ["ls dir"])
    os.chdir(local)
    rc, out = run(["psftp", "-P", str(srv.port), "-l", USER, "-pw", PASSWORD, "-batch", "-be", "-hostkey",
                   host_fingerprint(srv.port), "-b", script, "127.0.0.1"])
    check(rc == 0, "psftp failed:\n" + out[-3000:])
    common_checks(srv, local, "psftp")
    check_huge(srv, local, "psftp")
    return "psftp ok"


def client_lftp(srv, local, version):
    prepare(srv, local)
    prepare_huge(srv, local)
    overwrite = version >= 5
    cmds = f"""set sftp:protocol-version {version}
set sftp:connect-program "ssh -a -x -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o PreferredAuthentications=password -o PubkeyAuthentication=no"
set net:max-retries 1
set xfer:clobber on
open -u {USER},{PASSWORD} -p {srv.port} sftp://127.0.0.1
cls -l
put up.bin
get up.bin -o down.bin
put -c resume.bin
get -c big.bin -o resumed-get.bin
put -c huge-up.bin
get -c huge-down.bin
mkdir dir
mv up.bin dir/renamed.bin
chmod 777 dir/renamed.bin
rmdir gone
rm removed.bin
ln -s dir/renamed.bin link
cls -l dir
put keep.bin -o /v{version}.bin
put up.bin -o /v{version}-other.bin
"""
    os.chdir(local)
    rc, out = run(["lftp", "-c", cmds], timeout=180)
    check(rc == 0, f"lftp v{version} failed:\n" + out[-3000:])
    # lftp does not rename onto existing files itself, so the keep check uses a fresh copy
    common_checks(srv, local, f"lftp v{version}")
    check_huge(srv, local, f"lftp v{version}")
    check(os.path.realpath(os.path.join(srv.root, "link")) == os.path.realpath(os.path.join(srv.root, "dir", "renamed.bin")),
          f"lftp v{version}: symlink")
    check(sha256(os.path.join(srv.root, f"v{version}.bin")) == sha256(os.path.join(local, "keep.bin")), "lftp put -o")
    return f"lftp sftp v{version} ok" + (" (overwrite capable)" if overwrite else "")


# ---- paramiko: high-level client, raw pinned bytes, >4 GiB offsets, hostile paths -------

def paramiko_connect(srv):
    import paramiko
    t = paramiko.Transport(("127.0.0.1", srv.port))
    t.connect(username=USER, password=PASSWORD)
    return t


class Raw:
    """A raw SFTP session on a real SSH channel."""

    def __init__(self, transport):
        self.ch = transport.open_session()
        self.ch.settimeout(10)
        self.ch.invoke_subsystem("sftp")
        self.id = 0

    def send(self, body):
        self.ch.sendall(struct.pack(">I", len(body)) + body)

    def recv(self):
        head = self._read(4)
        if head is None:
            return None
        n = struct.unpack(">I", head)[0]
        return self._read(n)

    def _read(self, n):
        buf = b""
        while len(buf) < n:
            try:
                b = self.ch.recv(n - len(buf))
            except Exception:
                return None
            if not b:
                return None
            buf += b
        return buf

    def request(self, type_, fields):
        self.id += 1
        self.send(bytes([type_]) + struct.pack(">I", self.id) + fields)
        return self.recv()

    def status(self, reply):
        check(reply is not None and reply[0] == 101, "expected STATUS, got %r" % (reply[:16] if reply else reply))
        return struct.unpack(">I", reply[5:9])[0]


def s(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def raw_checks(t, srv):
    ext = s("versions") + s("3,4,5,6") + s("newline") + s("\r\n")
    for name, rev in (("posix-rename", "1"), ("statvfs", "2"), ("fstatvfs", "2"), ("hardlink", "1"), ("fsync", "1"),
                      ("lsetstat", "1"), ("limits", "1"), ("expand-path", "1")):
        ext += s(name + "@openssh.com") + s(rev)
    for v, expected in ((2, b"\x02" + struct.pack(">I", 2)), (3, b"\x02" + struct.pack(">I", 3) + ext),
                        (6, b"\x02" + struct.pack(">I", 6) + ext)):
        r = Raw(t)
        r.send(b"\x01" + struct.pack(">I", v))
        check(r.recv() == expected, f"VERSION bytes for v{v}")
        r.ch.close()
    # version 7: the session ends without a reply
    r = Raw(t)
    r.send(b"\x01" + struct.pack(">I", 7))
    check(r.recv() is None, "INIT 7 must end the session without a reply")

    with open(os.path.join(srv.root, "ln.txt"), "wb") as f:
        f.write(b"x" * 1234)
    os.utime(os.path.join(srv.root, "ln.txt"), (0, 1767449100))  # 2026-01-03 14:05 UTC
    r = Raw(t)
    r.send(b"\x01" + struct.pack(">I", 3))
    r.recv()
    # handles: unknown, wrong length, close twice
    h = r.request(3, s("/ln.txt") + struct.pack(">II", 1, 0))
    check(h[0] == 102 and h[5:] == s(b"\x01" + b"\x00" * 7), "first handle is 1 as 8 little-endian bytes")
    handle = h[9:]
    check(r.status(r.request(5, s(b"\x09" + b"\x00" * 7) + struct.pack(">QI", 0, 1))) == 2, "unknown handle")
    check(r.status(r.request(5, s(b"\x01\x00") + struct.pack(">QI", 0, 1))) == 2, "short handle")
    d = r.request(5, s(handle) + struct.pack(">QI", 0, 1000000))
    check(d[0] == 103 and len(d) == 9 + 1234, "READ returns the file")
    check(r.status(r.request(5, s(handle) + struct.pack(">QI", 5000, 10))) == 1, "READ past end is EOF")
    check(r.status(r.request(4, s(handle))) == 0, "CLOSE")
    check(r.status(r.request(4, s(handle))) == 2, "second CLOSE")
    # v3 long name (server runs in the machine's zone: compare with what that zone shows)
    dh = r.request(11, s("/"))[9:]
    names = r.request(12, s(dh))
    lt = time.localtime(1767449100)
    # as ls -l: the time of day within the last six months, else the year
    stamp = time.strftime("%b %d %H:%M" if 0 <= time.time() - 1767449100 < 365 * 86400 / 2 else "%b %d  %Y", lt)
    check(b"ln.txt" in names and (" 1234 " + stamp + " ln.txt").encode() in names, "v3 long name: %r" % names[:400])
    # REALPATH
    rp = r.request(16, s("/a/../."))
    check(rp[5:9] == struct.pack(">I", 1) and rp[9:] == s("/") + s("/") + struct.pack(">I", 0), "REALPATH /a/../.")
    rp = r.request(16, s("/.."))
    check(rp[5:9] == struct.pack(">I", 1) and rp[9:] == s("/") + s("/") + struct.pack(">I", 0), "REALPATH /.. stops at the root")
    # version-select, then an unknown type ends the session
    check(r.status(r.request(200, s("version-select") + s("7"))) == 8, "version-select 7")
    check(r.status(r.request(200, s("version-select") + s("5"))) == 0, "version-select 5")
    a = r.request(17, s("/ln.txt") + struct.pack(">I", 1))
    check(a == bytes([105]) + struct.pack(">I", r.id) + struct.pack(">IB", 1, 1) + struct.pack(">Q", 1234),
          "v5 ATTRS after version-select")
    # version 5 RENAME: refused onto an existing file without OVERWRITE, replaces with it
    for name, data in (("r1", b"one"), ("r2", b"two")):
        with open(os.path.join(srv.root, name), "wb") as f:
            f.write(data)
    check(r.status(r.request(18, s("/r1") + s("/r2") + struct.pack(">I", 0))) == 11, "v5 RENAME without overwrite")
    check(r.status(r.request(18, s("/r1") + s("/r2") + struct.pack(">I", 2))) == 8, "v5 RENAME atomic")
    check(r.status(r.request(18, s("/r1") + s("/r2") + struct.pack(">I", 1))) == 0, "v5 RENAME overwrite")
    check(open(os.path.join(srv.root, "r2"), "rb").read() == b"one", "v5 RENAME replaced the file")
    r.send(bytes([24]) + struct.pack(">I", 99))
    check(r.recv() is None, "type 24 ends the session")


def hostile_checks(sftp, srv, outside):
    import paramiko  # noqa: F401
    os.symlink(outside, os.path.join(srv.root, "escape"))
    os.symlink(os.path.join(outside, "secret"), os.path.join(srv.root, "secretlink"))
    # ".." stops at the root, so "/../secret" names the root's own (missing) "secret".
    bad = ["/../secret", "../secret", "sub/../../secret", "C:/Windows", "c:\\x", "\\\\srv\\share",
           "//etc/passwd", "/\\etc/passwd", "/escape/secret", "/escape", "/secretlink", "a\x00/../../secret"]
    os.makedirs(os.path.join(srv.root, "sub"), exist_ok=True)
    for p in bad:
        for op in (lambda: sftp.stat(p), lambda: sftp.open(p, "r").read(), lambda: sftp.listdir(p),
                   lambda: sftp.open(p + "/new", "w").write(b"x")):
            try:
                op()
            except (IOError, OSError, UnicodeError):
                continue
            raise Failure("hostile path reached something: %r" % p)
    check(os.listdir(outside) == ["secret"], "nothing was made outside the root")
    for target in ("/../secret", "../../x", "/escape/secret"):
        try:
            sftp.symlink(target, "/newlink")
        except IOError:
            pass
        if os.path.lexists(os.path.join(srv.root, "newlink")):
            real = os.path.realpath(os.path.join(srv.root, "newlink"))
            check(real.startswith(os.path.realpath(srv.root)), "a symlink pointing out was made: " + target)
            os.unlink(os.path.join(srv.root, "newlink"))
    for op in (lambda: sftp.rmdir("/"), lambda: sftp.remove("."), lambda: sftp.rename("/", "/x")):
        try:
            op()
            raise Failure("the root itself was removed or renamed")
        except IOError:
            pass


def client_paramiko(srv, local):
    import paramiko
    prepare(srv, local)
    t = paramiko_connect(srv)
    sftp = paramiko.SFTPClient.from_transport(t)
    sftp.listdir("/")
    sftp.put(os.path.join(local, "up.bin"), "/up.bin")
    sftp.get("/up.bin", os.path.join(local, "down.bin"))
    # resume: append the rest at the remote size / fetch the rest from the local size
    have = sftp.stat("/resume.bin").st_size
    with open(os.path.join(local, "resume.bin"), "rb") as f, sftp.open("/resume.bin", "r+") as rf:
        f.seek(have)
        rf.seek(have)
        rf.write(f.read())
    have = os.path.getsize(os.path.join(local, "resumed-get.bin"))
    with sftp.open("/big.bin", "r") as rf, open(os.path.join(local, "resumed-get.bin"), "ab") as f:
        rf.seek(have)
        f.write(rf.read())
    sftp.mkdir("/dir")
    try:
        sftp.rename("/up.bin", "/keep.bin")
        raise Failure("v3 rename replaced an existing file")
    except IOError:
        pass
    sftp.rename("/up.bin", "/dir/renamed.bin")
    sftp.chmod("/dir/renamed.bin", 0o777)
    sftp.rmdir("/gone")
    sftp.remove("/removed.bin")
    sftp.symlink("dir/renamed.bin", "/link")
    check(sftp.readlink("/link") == "dir/renamed.bin", "paramiko readlink")
    check(sftp.stat("/link").st_size == 3_000_007, "stat through the link")
    common_checks(srv, local, "paramiko")
    # a sparse file written and read beyond 4 GiB
    tail = hashlib.sha256(b"tail").digest() * 4096
    with sftp.open("/sparse.bin", "w") as rf:
        rf.seek(FOUR_GIB + 12345)
        rf.write(tail)
    with sftp.open("/sparse.bin", "r") as rf:
        rf.seek(FOUR_GIB + 12345)
        back = rf.read(len(tail))
    check(back == tail, "read back beyond 4 GiB")
    check(sftp.stat("/sparse.bin").st_size == FOUR_GIB + 12345 + len(tail), "sparse size")
    with open(os.path.join(srv.root, "sparse.bin"), "rb") as f:
        f.seek(FOUR_GIB + 12345)
        check(hashlib.sha256(f.read()).hexdigest() == hashlib.sha256(tail).hexdigest(), "sparse tail by SHA-256")
    os.unlink(os.path.join(srv.root, "sparse.bin"))
    outside = tempfile.mkdtemp()
    try:
        with open(os.path.join(outside, "secret"), "w") as f:
            f.write("s")
        hostile_checks(sftp, srv, outside)
    finally:
        shutil.rmtree(outside)
    sftp.close()
    raw_checks(t, srv)
    t.close()
    return "paramiko ok (raw bytes, >4 GiB offsets, hostile paths)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--client", required=True)
    args = ap.parse_args()
    workdir = tempfile.mkdtemp(prefix="quay-sftp-interop-")
    local = os.path.join(workdir, "local")
    os.mkdir(local)
    srv = Server(args.server, workdir)

    def client():
        if args.client == "openssh":
            return client_openssh(srv, local)
        if args.client == "psftp":
            return client_psftp(srv, local)
        if args.client.startswith("lftp"):
            return client_lftp(srv, local, int(args.client[4:]))
        if args.client == "paramiko":
            return client_paramiko(srv, local)
        raise SystemExit("unknown client " + args.client)

    return serve(srv, workdir, client)


def serve(srv, workdir, body):
    """Runs body against the started server, then stops it: 0, or 1 with the failure and the log."""
    try:
        print(body())
        srv.stop()
    except Failure as e:
        print("FAIL:", e)
        try:
            srv.stop()
        except Failure as stop_error:
            print(stop_error)
        print(open(srv.log_path).read()[-3000:])
        return 1
    finally:
        if srv.proc.poll() is None:
            srv.proc.kill()
            srv.proc.wait()
        os.chdir("/")
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
