#!/usr/bin/python3
"""Smoke tests of the Windows test servers under Wine, driven by this machine's clients on
127.0.0.1: curl and lftp against quay-test-ftpd.exe, OpenSSH sftp against quay-test-sshd.exe.
Every transferred file is checked by SHA-256; a path that climbs out of the root is refused,
and a second upload of a file that another client is writing is refused by the system's
share modes.

The server runs in the build folder's Wine prefix and stops when its standard input closes.
The headless quayserver.exe takes its master password as the first line of that input
(QUAY_MASTER_PASSWORD_FD=0), creates an account and serves FTP and SFTP together.
"""
import argparse
import ftplib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The port helpers of the product tests, which drive the same server natively.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "product"))
from product_interop import Failure, check, free_port, sha256, wait_port  # noqa: E402

USER, PASSWORD, VAULT = "alice", "s3cret-pass", "master-pw"
SSH_OPTS = ["-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-o", "BatchMode=no",
            "-o", "ConnectTimeout=20"]


def make_file(path, size, seed):
    block = hashlib.sha256(seed.encode()).digest()
    with open(path, "wb") as f:
        f.write(block * (size // 32) + block[: size % 32])


def windows_path(path):
    """The Wine drive Z: is this machine's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(cmd, timeout=120):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout + p.stderr


class WineServer:
    def __init__(self, args, exe, extra, workdir):
        env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.log_path = os.path.join(workdir, "server.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([args.wine, exe, "--port", "0"] + extra, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True, env=env)
        # The first start in a new prefix sets the prefix up, which takes a while.
        timer = threading.Timer(120, self.proc.kill)
        timer.start()
        line = self.proc.stdout.readline()
        timer.cancel()
        m = re.search(r"listening on (\d+)", line)
        if not m:
            raise RuntimeError("server did not start: %r\n%s" % (line, self.server_log()))
        self.port = int(m.group(1))

    def server_log(self):
        self.log.flush()
        return open(self.log_path).read()[-3000:]

    def stop(self):
        self.proc.stdin.close()
        try:
            rc = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("server did not stop when its input closed")
        check(rc == 0, "server exited with %d:\n%s" % (rc, self.server_log()))


def ftp_server(args, work):
    root = os.path.join(work, "root")
    os.mkdir(root)
    srv = WineServer(args, args.ftpd, ["--root", windows_path(root), "--user", USER, "--password", PASSWORD,
                                       "--log-dir", windows_path(work), "--pasv-min", "0", "--pasv-max", "0"], work)
    srv.root = root
    return srv


def case_ftp_curl(args, work):
    srv = ftp_server(args, work)
    try:
        url = "ftp://%s:%s@127.0.0.1:%d/" % (USER, PASSWORD, srv.port)
        up = os.path.join(work, "up.bin")
        make_file(up, 3_000_000 + 17, "curl")
        rc, out = run(["curl", "-sS", "--max-time", "60", "--ftp-create-dirs", "-T", up, url + "sub/up.bin"])
        check(rc == 0, "curl upload: " + out)
        check(sha256(os.path.join(srv.root, "sub", "up.bin")) == sha256(up), "curl upload changed the bytes")
        down = os.path.join(work, "down.bin")
        rc, out = run(["curl", "-sS", "--max-time", "60", "-o", down, url + "sub/up.bin"])
        check(rc == 0 and sha256(down) == sha256(up), "curl download: " + out)
        rc, out = run(["curl", "-sS", "--max-time", "30", "--list-only", url + "sub/"])
        check(rc == 0 and out.split() == ["up.bin"], "curl listing: " + out)
        # SECURITY: the root's edge holds whatever the path text says.
        rc, out = run(["curl", "-sS", "--max-time", "30", "--path-as-is", url + "../../../../etc/hostname"])
        check(rc != 0, "a path above the root was served: " + out)
        # A link made on this side that leads out of the root is refused, for reading and writing.
        outside = os.path.join(work, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret")
        os.symlink(outside, os.path.join(srv.root, "out"))
        rc, out = run(["curl", "-sS", "--max-time", "30", url + "out/secret.txt"])
        check(rc != 0 and "secret" not in out, "a link out of the root was followed: " + out)
        rc, out = run(["curl", "-sS", "--max-time", "30", "-T", up, url + "out/new.bin"])
        check(rc != 0 and not os.path.exists(os.path.join(outside, "new.bin")), "an upload went out through a link")
    finally:
        srv.stop()


def case_ftp_lftp(args, work):
    srv = ftp_server(args, work)
    try:
        local = os.path.join(work, "local")
        os.mkdir(local)
        make_file(os.path.join(local, "a.bin"), 1_500_000, "lftp-a")
        make_file(os.path.join(local, "b.bin"), 1, "lftp-b")
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; "
                  "open -u %s,%s -p %d 127.0.0.1; mkdir dir; cd dir; lcd %s; put a.bin; put b.bin; "
                  "mv a.bin c.bin; get c.bin -o back.bin; cls -1; bye") % (USER, PASSWORD, srv.port, local)
        rc, out = run(["lftp", "-c", script])
        check(rc == 0, "lftp: " + out)
        check(sha256(os.path.join(srv.root, "dir", "c.bin")) == sha256(os.path.join(local, "a.bin")), "lftp put")
        check(sha256(os.path.join(srv.root, "dir", "b.bin")) == sha256(os.path.join(local, "b.bin")), "lftp put 1 byte")
        check(sha256(os.path.join(local, "back.bin")) == sha256(os.path.join(local, "a.bin")), "lftp get")
        check(sorted(out.split()) == ["b.bin", "c.bin"], "lftp listing: " + out)
    finally:
        srv.stop()


def case_ftp_second_writer(args, work):
    """While one client uploads a file, a second upload of it is refused by the sharing rule."""
    srv = ftp_server(args, work)
    first = ftplib.FTP()
    try:
        first.connect("127.0.0.1", srv.port, timeout=30)
        first.login(USER, PASSWORD)
        conn = first.transfercmd("STOR shared.bin")
        conn.sendall(b"first writer ")
        time.sleep(0.5)
        second = ftplib.FTP()
        second.connect("127.0.0.1", srv.port, timeout=30)
        second.login(USER, PASSWORD)
        try:
            second.storbinary("STOR shared.bin", open(__file__, "rb"))
            raise Failure("a second writer was let in")
        except ftplib.error_perm as e:
            check("being written by another client" in str(e), "second writer refused with: %s" % e)
        # Reading it meanwhile stays allowed.
        got = []
        second.retrbinary("RETR shared.bin", got.append)
        second.quit()
        conn.sendall(b"done")
        conn.close()
        first.voidresp()
        first.quit()
        with open(os.path.join(srv.root, "shared.bin"), "rb") as f:
            check(f.read() == b"first writer done", "the first upload was disturbed")
    finally:
        first.close()
        srv.stop()


def case_sftp_openssh(args, work):
    storage, root = os.path.join(work, "storage"), os.path.join(work, "root")
    os.mkdir(storage)
    os.mkdir(root)
    srv = WineServer(args, args.sshd, ["--storage", windows_path(storage), "--root", windows_path(root),
                                       "--user", USER, "--password", PASSWORD, "--vault", VAULT], work)
    try:
        up = os.path.join(work, "up.bin")
        make_file(up, 2_000_000 + 5, "sftp")
        batch = os.path.join(work, "batch")
        with open(batch, "w") as f:
            f.write("put %s up.bin\nmkdir d\nrename up.bin d/moved.bin\nget d/moved.bin %s/back.bin\nls d\n"
                    "-get ../../../../etc/hostname %s/escaped\n" % (up, work, work))
        rc, out = run(["sshpass", "-p", PASSWORD, "sftp"] + SSH_OPTS + ["-P", str(srv.port), "-b", batch,
                                                                         USER + "@127.0.0.1"])
        check(rc == 0, "sftp: " + out + srv.server_log())
        check(sha256(os.path.join(root, "d", "moved.bin")) == sha256(up), "sftp put+rename")
        check(sha256(os.path.join(work, "back.bin")) == sha256(up), "sftp get")
        check(not os.path.exists(os.path.join(work, "escaped")), "a path above the home was served")
    finally:
        srv.stop()


def case_headless(args, work):
    """quayserver.exe: --createaccount, then --autostart; a file goes up by FTP and comes back
    by SFTP and the other way round, each checked by SHA-256."""
    install = os.path.join(work, "server")
    os.makedirs(os.path.join(install, "etc"))
    exe = os.path.join(install, "quayserver.exe")
    shutil.copy2(args.headless, exe)
    ftp_port, sftp_port = free_port(), free_port()
    with open(os.path.join(install, "etc", "settings.ini"), "w", newline="") as f:
        f.write("[Settings]\r\nFTPPort=%d\r\nSFTPPort=%d\r\n" % (ftp_port, sftp_port))
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               QUAY_MASTER_PASSWORD_FD="0")
    p = subprocess.run([args.wine, exe, "--createaccount", USER, PASSWORD], input=VAULT + "\n", text=True,
                       capture_output=True, env=env, timeout=180)
    check(p.returncode == 0, "--createaccount ended with %d: %s" % (p.returncode, p.stdout + p.stderr))
    for store in ("ftp", "sftp"):
        check(os.path.exists(os.path.join(install, "etc", store, USER + ".usr")), "%s in the %s store" % (USER, store))
    out = open(os.path.join(work, "server.out"), "w")
    proc = subprocess.Popen([args.wine, exe, "--autostart"], stdin=subprocess.PIPE, stdout=out,
                            stderr=subprocess.STDOUT, text=True, env=env)
    proc.stdin.write(VAULT + "\n")
    proc.stdin.flush()
    try:
        check(wait_port(ftp_port, 60) and wait_port(sftp_port, 60), "both services listen")
        up = os.path.join(work, "up.bin")
        make_file(up, 1_000_000 + 3, "headless-ftp")
        url = "ftp://%s:%s@127.0.0.1:%d/" % (USER, PASSWORD, ftp_port)
        rc, text = run(["curl", "-sS", "--max-time", "60", "-T", up, url + "via-ftp.bin"])
        check(rc == 0, "curl upload: " + text)
        up2 = os.path.join(work, "up2.bin")
        make_file(up2, 700_001, "headless-sftp")
        batch = os.path.join(work, "batch")
        with open(batch, "w") as f:
            f.write("get via-ftp.bin %s/back-sftp.bin\nput %s via-sftp.bin\n" % (work, up2))
        rc, text = run(["sshpass", "-p", PASSWORD, "sftp"] + SSH_OPTS + ["-P", str(sftp_port), "-b", batch,
                                                                          USER + "@127.0.0.1"])
        check(rc == 0, "sftp: " + text)
        check(sha256(os.path.join(work, "back-sftp.bin")) == sha256(up), "FTP upload read back by SFTP")
        down = os.path.join(work, "back-ftp.bin")
        rc, text = run(["curl", "-sS", "--max-time", "60", "-o", down, url + "via-sftp.bin"])
        check(rc == 0 and sha256(down) == sha256(up2), "SFTP upload read back by FTP: " + text)
    finally:
        proc.stdin.close()
        try:
            rc = proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise Failure("quayserver.exe did not stop when its input closed")
        out.close()
    check(rc == 0, "quayserver.exe ended with %d" % rc)
    logs = os.path.join(install, "logs")
    log = "".join(open(os.path.join(logs, n), encoding="utf-8", errors="replace").read() for n in os.listdir(logs))
    # The line read from the standard input became the master password and opened the stores.
    check("[cli] Master password set." in log, "the handed password set up the master password:\n" + log)
    check("wrong" not in log and "[FTP] [login OK] %s" % USER in log, "FTP login in the day log:\n" + log)
    check(VAULT not in log, "the master password never reaches the log")


CASES = {"ftp-curl": case_ftp_curl, "ftp-lftp": case_ftp_lftp, "ftp-second-writer": case_ftp_second_writer,
         "sftp-openssh": case_sftp_openssh, "headless": case_headless}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--wine", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--ftpd", required=True)
    ap.add_argument("--sshd", required=True)
    ap.add_argument("--headless", help="quayserver.exe")
    args = ap.parse_args()
    for tool in ("curl", "lftp", "sftp", "sshpass"):
        if shutil.which(tool) is None:
            print("missing client:", tool)
            return 1
    work = tempfile.mkdtemp(prefix="quay-wine-")
    try:
        CASES[args.case](args, work)
    except Failure as e:
        print("FAIL:", e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok:", args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
