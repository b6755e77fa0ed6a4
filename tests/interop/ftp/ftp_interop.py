#!/usr/bin/python3
"""Drives quay-test-ftpd with a real FTP client (Python's ftplib, curl or lftp) on
loopback and checks every transferred file by SHA-256."""
import argparse
import ftplib
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

USER, PASSWORD = "tester", "s3cret-pass"
NAME_LATIN = "caf\u00e9.txt"
NAME_CJK = "\u65e5\u672c.txt"
GIB = 1 << 30


def sha(data):
    return hashlib.sha256(data).hexdigest()


def sha_file(path, offset=0):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(offset)
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Server:
    def __init__(self, binary, root, extra=(), prefix=()):
        self.proc = subprocess.Popen(
            list(prefix) + [binary, "--port", "0", "--root", root, "--user", USER, "--password", PASSWORD]
            + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        timer = threading.Timer(10, self.proc.kill)
        timer.start()
        line = self.proc.stdout.readline()
        timer.cancel()
        if not line.startswith("listening on "):
            raise RuntimeError("server did not start: " + line + self.proc.stderr.read())
        self.port = int(line.split()[2])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise RuntimeError("server did not stop on SIGTERM")
        if rc != 0:
            raise RuntimeError("server exit code %d" % rc)


class Checks:
    def __init__(self):
        self.failures = []

    def eq(self, what, got, want):
        if got != want:
            self.failures.append("%s: got %r, want %r" % (what, got, want))
        else:
            print("ok   " + what)

    def true(self, what, cond, detail=""):
        self.eq(what + (" " + detail if detail else ""), bool(cond), True)

    def report(self):
        """Prints the failures; the exit code of the run."""
        for f in self.failures:
            print("FAIL " + f)
        return 1 if self.failures else 0


def make_tree(root):
    rnd = random.Random(4)
    payload = bytes(rnd.getrandbits(8) for _ in range(3 * 1024 * 1024 + 17))
    with open(os.path.join(root, "payload.bin"), "wb") as f:
        f.write(payload)
    os.makedirs(os.path.join(root, "docs"))
    for name in (NAME_LATIN, NAME_CJK):
        with open(os.path.join(root, "docs", name), "wb") as f:
            f.write(name.encode("utf-8") * 3)
    # Sparse file above 2 GiB with a known tail.
    tail = bytes(rnd.getrandbits(8) for _ in range(4096))
    with open(os.path.join(root, "sparse.bin"), "wb") as f:
        f.truncate(3 * GIB)
        f.seek(3 * GIB - len(tail))
        f.write(tail)
    return payload, tail


def run_ftplib(port, root, payload, tail, c):
    for host, family in (("127.0.0.1", "IPv4"), ("::1", "IPv6")):
        for passive in (True, False):
            mode = "%s %s" % (family, "passive" if passive else "active")
            ftp = ftplib.FTP()
            ftp.connect(host, port, timeout=30)
            ftp.login(USER, PASSWORD)
            ftp.set_pasv(passive)
            buf = bytearray()
            ftp.retrbinary("RETR payload.bin", buf.extend)
            c.eq(mode + " RETR sha256", sha(bytes(buf)), sha(payload))
            ftp.quit()
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.encoding = "latin-1"  # one byte per character, no OPTS UTF8 yet
    ftp.login(USER, PASSWORD)
    lines = []
    ftp.retrlines("LIST", lines.append)
    c.true("LIST shows payload.bin", any(l.endswith(" payload.bin") for l in lines), str(lines))
    c.eq("NLST docs (UTF-8 names)", sorted(n.encode("latin-1").decode("utf-8") for n in ftp.nlst("docs")),
         sorted([NAME_LATIN, NAME_CJK]))
    buf = bytearray()
    ftp.retrbinary("RETR docs/" + NAME_LATIN.encode("utf-8").decode("latin-1"), buf.extend)
    c.eq("RETR non-ASCII name without OPTS UTF8", bytes(buf), NAME_LATIN.encode("utf-8") * 3)
    ftp.encoding = "utf-8"
    c.eq("OPTS UTF8 ON", ftp.sendcmd("OPTS UTF8 ON"), "200 Ok")
    facts = dict(ftp.mlsd("docs"))
    c.eq("MLSD names and sizes", {k: v["size"] for k, v in facts.items()},
         {NAME_LATIN: str(len(NAME_LATIN.encode()) * 3), NAME_CJK: str(len(NAME_CJK.encode()) * 3)})
    mlst = ftp.sendcmd("MLST payload.bin")
    c.true("MLST fact line", (" type=file;size=%d;modify=" % len(payload)) in mlst, mlst)
    buf = bytearray()
    ftp.retrbinary("RETR docs/" + NAME_CJK, buf.extend)
    c.eq("RETR non-ASCII name with OPTS UTF8", bytes(buf), NAME_CJK.encode("utf-8") * 3)
    # Upload, append, resumed upload.
    ftp.storbinary("STOR up.bin", __import__("io").BytesIO(payload))
    c.eq("STOR sha256", sha_file(os.path.join(root, "up.bin")), sha(payload))
    ftp.storbinary("APPE up.bin", __import__("io").BytesIO(b"tail"))
    c.eq("APPE sha256", sha_file(os.path.join(root, "up.bin")), sha(payload + b"tail"))
    with open(os.path.join(root, "half.bin"), "wb") as f:
        f.write(payload[:1000000])
    ftp.storbinary("STOR half.bin", __import__("io").BytesIO(payload[1000000:]), rest=1000000)
    c.eq("REST+STOR resumes", sha_file(os.path.join(root, "half.bin")), sha(payload))
    buf = bytearray()
    ftp.retrbinary("RETR payload.bin", buf.extend, rest=12345)
    c.eq("REST+RETR", sha(bytes(buf)), sha(payload[12345:]))
    buf = bytearray()
    ftp.retrbinary("RETR sparse.bin", buf.extend, rest=3 * GIB - len(tail))
    c.eq("REST beyond 2 GiB", sha(bytes(buf)), sha(tail))
    c.eq("SIZE beyond 2 GiB", ftp.size("sparse.bin"), 3 * GIB)
    # Names, folders.
    ftp.mkd("newdir")
    ftp.rename("up.bin", "newdir/" + NAME_CJK)
    c.eq("RNFR/RNTO into a folder", sha_file(os.path.join(root, "newdir", NAME_CJK)), sha(payload + b"tail"))
    ftp.delete("newdir/" + NAME_CJK)
    ftp.rmd("newdir")
    c.eq("DELE and RMD", os.path.exists(os.path.join(root, "newdir")), False)
    try:
        ftp.rename("/", "moved")
        c.eq("RNFR / refused", "accepted", "refused")
    except ftplib.error_perm as e:
        c.true("RNFR / refused", str(e).startswith("550"), str(e))
    # ABOR of a running download.
    conn = ftp.transfercmd("RETR sparse.bin")
    got = 0
    while got < 4 * 1024 * 1024:
        block = conn.recv(65536)
        if not block:
            break
        got += len(block)
    resp = ftp.abort()  # ABOR sent with TCP urgent data
    conn.close()
    c.eq("ABOR ends the download with 426", resp, "426 Data connection closed abnormally.")
    c.eq("then ABOR itself gets 226", ftp.getresp(), "226 Closing data connection.")
    # After the 426/226 pair the connection still serves commands.
    c.eq("NOOP after ABOR", ftp.voidcmd("NOOP"), "200 NOOP Command successful.")
    ftp.quit()


def sh(args, **kw):
    r = subprocess.run(args, capture_output=True, timeout=120, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout


def run_curl(port, root, payload, tail, c):
    base = "ftp://%s:%s@127.0.0.1:%d/" % (USER, PASSWORD, port)
    curl = ["curl", "-sS", "--max-time", "60"]
    for name, extra in (("EPSV", []), ("PASV", ["--disable-epsv"]), ("EPRT", ["-P", "127.0.0.1"]),
                        ("PORT", ["-P", "127.0.0.1", "--disable-eprt"])):
        c.eq("curl %s RETR sha256" % name, sha(sh(curl + extra + [base + "payload.bin"])), sha(payload))
    listing = sh(curl + [base]).decode()
    c.true("curl LIST", " payload.bin" in listing, listing)
    names = sh(curl + ["--list-only", base + "docs/"]).decode("utf-8").split()
    c.eq("curl NLST non-ASCII", sorted(names), sorted([NAME_LATIN, NAME_CJK]))
    src = os.path.join(os.path.dirname(root), "src.bin")
    with open(src, "wb") as f:
        f.write(payload)
    sh(curl + ["-T", src, base + "up.bin"])
    c.eq("curl STOR sha256", sha_file(os.path.join(root, "up.bin")), sha(payload))
    sh(curl + ["-T", src, "--append", base + "up.bin"])
    c.eq("curl APPE sha256", sha_file(os.path.join(root, "up.bin")), sha(payload + payload))
    with open(os.path.join(root, "resume.bin"), "wb") as f:
        f.write(payload[:777777])
    sh(curl + ["-T", src, "-C", "-", base + "resume.bin"])
    c.eq("curl resumed upload (REST+STOR or APPE)", sha_file(os.path.join(root, "resume.bin")), sha(payload))
    c.eq("curl REST+RETR", sha(sh(curl + ["-C", "1000", base + "payload.bin"])), sha(payload[1000:]))
    c.eq("curl REST beyond 2 GiB", sha(sh(curl + ["-C", str(3 * GIB - len(tail)), base + "sparse.bin"])), sha(tail))
    quoted = "docs/" + NAME_LATIN
    c.eq("curl RETR non-ASCII", sha(sh(curl + [base + "docs/caf%C3%A9.txt"])), sha(NAME_LATIN.encode() * 3))
    sh(curl + ["-Q", "MKD made", "-Q", "RNFR up.bin", "-Q", "RNTO made/moved.bin", base])
    c.eq("curl MKD, RNFR/RNTO", sha_file(os.path.join(root, "made", "moved.bin")), sha(payload + payload))
    sh(curl + ["-Q", "DELE made/moved.bin", "-Q", "RMD made", base])
    c.eq("curl DELE, RMD", os.path.exists(os.path.join(root, "made")), False)
    del quoted


def run_lftp(port, root, payload, tail, c):
    work = tempfile.mkdtemp(prefix="quay-lftp-")
    try:
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            f.write(payload)
        script = "; ".join([
            "set ftp:ssl-allow no", "set net:max-retries 1", "set net:timeout 20", "set cmd:fail-exit yes",
            "set ftp:charset utf-8",
            "lcd " + work,
            "cls -1 docs/ > " + os.path.join(work, "names.txt"),
            "get payload.bin -o got.bin",
            "put src.bin -o up.bin",
            "mkdir -p deep/er",
            "mv up.bin deep/er/moved.bin",
            "get deep/er/moved.bin -o moved-back.bin",
            "rm deep/er/moved.bin",
            "rmdir deep/er",
            "rmdir deep",
            "get docs/" + NAME_CJK + " -o cjk.txt",
            "set ftp:passive-mode off",
            "get payload.bin -o active.bin",
            "quit",
        ])
        sh(["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p", str(port), "-e", script, "127.0.0.1"])
        c.eq("lftp get sha256", sha_file(os.path.join(work, "got.bin")), sha(payload))
        c.eq("lftp put sha256", sha_file(os.path.join(work, "moved-back.bin")), sha(payload))
        c.eq("lftp active get sha256", sha_file(os.path.join(work, "active.bin")), sha(payload))
        c.eq("lftp non-ASCII get", sha_file(os.path.join(work, "cjk.txt")), sha(NAME_CJK.encode() * 3))
        with open(os.path.join(work, "names.txt"), encoding="utf-8") as f:
            c.eq("lftp non-ASCII names", sorted(l.strip()[len("docs/"):] for l in f if l.strip()),
                 sorted([NAME_LATIN, NAME_CJK]))
        c.eq("lftp rm/rmdir", os.path.exists(os.path.join(root, "deep")), False)
        # Resume a partial download across the 2 GiB line.
        part = os.path.join(work, "sparse.bin")
        with open(part, "wb") as f:
            f.truncate(3 * GIB - len(tail))
        sh(["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p", str(port), "-e",
            "set ftp:ssl-allow no; set cmd:fail-exit yes; lcd %s; get -c sparse.bin; quit" % work, "127.0.0.1"])
        c.eq("lftp get -c beyond 2 GiB", sha_file(part, 3 * GIB - len(tail)), sha(tail))
        # mirror both ways with lftp's defaults (MLSD on): a folder that read as empty would
        # make "mirror --delete" remove the local copy.
        up = os.path.join(work, "mirror-up")
        os.makedirs(os.path.join(up, "sub"))
        tree = {"a.bin": payload[:1000], os.path.join("sub", "b.bin"): payload[1000:5000],
                os.path.join("sub", NAME_CJK): b"cjk"}
        for rel, data in tree.items():
            with open(os.path.join(up, rel), "wb") as f:
                f.write(data)
        sh(["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p", str(port), "-e",
            "set ftp:ssl-allow no; set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; "
            "lcd %s; mirror -R mirror-up tree; mirror tree mirror-down; mirror --delete tree mirror-down; quit"
            % work, "127.0.0.1"])
        for rel, data in tree.items():
            c.eq("lftp mirror -R " + rel, sha_file(os.path.join(root, "tree", rel)), sha(data))
            c.eq("lftp mirror, then --delete, keeps " + rel, sha_file(os.path.join(work, "mirror-down", rel)),
                 sha(data))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--client", choices=["ftplib", "curl", "lftp"], required=True)
    a = ap.parse_args()
    if a.client != "ftplib" and shutil.which(a.client) is None:
        print("%s is not installed" % a.client)
        return 1
    top = tempfile.mkdtemp(prefix="quay-ftp-interop-")
    root = os.path.join(top, "root")
    os.makedirs(root)
    server = None
    c = Checks()
    try:
        payload, tail = make_tree(root)
        server = Server(a.server, root)
        {"ftplib": run_ftplib, "curl": run_curl, "lftp": run_lftp}[a.client](server.port, root, payload, tail, c)
    except Exception as e:  # a client failure is a test failure, with its message
        c.failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        if server:
            try:
                server.stop()
            except Exception as e:
                c.failures.append(str(e))
        shutil.rmtree(top, ignore_errors=True)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
