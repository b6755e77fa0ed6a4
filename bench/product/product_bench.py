#!/usr/bin/python3
"""The product's own figures: the real quayserver, started as an operator would start it
unattended ("--createaccount", then "--autostart PORT" with the master password handed over
on a pipe), measured with the same FTP and SFTP figures as the engine benchmarks, against
vsftpd and OpenSSH's sshd started in the same run. Prints seconds and ratios (peer time /
quay time: above 1 means quay is faster)."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ftp"))
sys.path.insert(0, os.path.join(HERE, "..", "sftp"))
import ftp_bench  # noqa: E402
import sftp_bench  # noqa: E402

MASTER = "bench-master-pw"


class Product:
    """quayserver in a folder of its own (its data folder), sharing $HOME/Downloads/FTP Server."""

    def __init__(self, binary, work):
        self.dir = os.path.join(work, "quayserver")
        os.makedirs(os.path.join(self.dir, "etc"))
        self.bin = os.path.join(self.dir, "quayserver")
        shutil.copy2(binary, self.bin)
        self.ftp_port, self.sftp_port = ftp_bench.free_port(), ftp_bench.free_port()
        with open(os.path.join(self.dir, "etc", "settings.ini"), "w", newline="") as f:
            f.write("[Settings]\r\nFTPPort=%d\r\nSFTPPort=2222\r\n" % self.ftp_port)
        home = os.path.join(self.dir, "home")
        self.root = os.path.join(home, "Downloads", "FTP Server")
        os.makedirs(self.root)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        self.proc = None

    def _spawn(self, args, **kw):
        r, w = os.pipe()
        os.write(w, (MASTER + "\n").encode())
        os.close(w)
        env = dict(self.env, QUAY_MASTER_PASSWORD_FD=str(r))
        try:
            return subprocess.Popen([self.bin] + args, env=env, pass_fds=(r,), **kw)
        finally:
            os.close(r)

    def create_account(self, user, password):
        p = self._spawn(["--createaccount", user, password], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if p.wait(120) != 0:
            raise RuntimeError("quayserver --createaccount failed")

    def start(self):
        self.proc = self._spawn(["--autostart", str(self.sftp_port)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        for port in (self.ftp_port, self.sftp_port):
            for _ in range(300):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.1)
            else:
                raise RuntimeError("quayserver does not listen on %d" % port)

    def stop(self):
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def ftp_figures(product, work, rounds, only):
    if shutil.which("vsftpd") is None:
        print("vsftpd is not installed: FTP figures skipped")
        return
    vs_root = os.path.join(work, "vsftpd")
    os.makedirs(vs_root)
    ftp_bench.prepare_root(product.root, "pub")
    ftp_bench.prepare_root(vs_root, "pub")
    os.chmod(vs_root, 0o755)
    os.chmod(os.path.join(vs_root, "pub"), 0o777)
    src = os.path.join(work, "src1g.bin")
    with open(src, "wb") as f:
        f.truncate(ftp_bench.GIB)
    vp = ftp_bench.free_port()
    vs_proc = ftp_bench.start_vsftpd(vs_root, vp, work)
    try:
        quay = ftp_bench.Target("quay", product.ftp_port, sftp_bench.USER, sftp_bench.PASSWORD, "pub")
        vs = ftp_bench.Target("vsftpd", vp, "anonymous", "", "pub")
        results = ftp_bench.measure([vs, quay], src, rounds, only)
        print("FTP through quayserver --autostart")
        ftp_bench.report(results, rounds)
    finally:
        vs_proc.send_signal(signal.SIGTERM)
        vs_proc.wait(15)
        os.unlink(src)


def sftp_figures(product, work, size_mib, files, cipher, mac):
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(size_mib):
            f.write(chunk)
    op, oport, oroot, okey = sftp_bench.start_openssh(work)
    try:
        print("SFTP through quayserver --autostart")
        sftp_bench.compare(work, big, (product.sftp_port, product.root), (oport, oroot, okey), size_mib, files,
                           cipher, mac)
    finally:
        op.terminate()
        op.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True, help="quayserver")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each FTP figure per server; the best counts")
    ap.add_argument("--only", default="", help="FTP figures whose name contains this text")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--cipher", default="aes128-ctr")
    ap.add_argument("--mac", default="hmac-sha2-256")
    ap.add_argument("--skip", choices=["ftp", "sftp"], help="leave one protocol out")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quay-product-bench-")
    product = Product(a.server, work)
    try:
        product.create_account(sftp_bench.USER, sftp_bench.PASSWORD)
        product.start()
        if a.skip != "ftp":
            ftp_figures(product, work, a.rounds, a.only)
        if a.skip != "sftp":
            sftp_figures(product, work, a.size_mib, a.files, a.cipher, a.mac)
        print("ratio = peer time / quay time; above 1 means quay is faster")
    finally:
        product.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
