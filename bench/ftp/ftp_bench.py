#!/usr/bin/python3
"""Compares quay-test-ftpd with vsftpd on loopback: 1 GiB RETR and STOR, LIST of 10 000
files, 200 sequential logins and 50 parallel clients. Both servers run in this process's
run with their own temporary roots; the same clients (curl, ftplib) drive both. Prints
seconds per figure and the ratio vsftpd/quay (above 1: quay is faster)."""
import argparse
import ftplib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

GIB = 1 << 30


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def prepare_root(root, upload_dir):
    os.makedirs(os.path.join(root, upload_dir, "many"), exist_ok=True)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.truncate(GIB)
    with open(os.path.join(root, "ten.bin"), "wb") as f:
        f.write(os.urandom(10 << 20))
    many = os.path.join(root, upload_dir, "many")
    for i in range(10000):
        open(os.path.join(many, "file%05d.txt" % i), "wb").close()


class Target:
    def __init__(self, name, port, user, password, upload_dir):
        self.name, self.port, self.user, self.password, self.upload_dir = name, port, user, password, upload_dir

    def url(self, path):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (self.user, self.password, self.port, path)

    def login(self, source="127.0.0.1"):
        ftp = ftplib.FTP(source_address=(source, 0))
        ftp.connect("127.0.0.1", self.port, timeout=60)
        ftp.login(self.user, self.password)
        return ftp


def start_quay(binary, root, port):
    p = subprocess.Popen([binary, "--port", str(port), "--root", root, "--user", "bench", "--password", "bench-pass",
                          "--bind", "127.0.0.1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if not p.stdout.readline().startswith("listening on"):
        raise RuntimeError("quay-test-ftpd did not start")
    return p


def start_vsftpd(root, port, conf_dir):
    conf = os.path.join(conf_dir, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
            "background=NO", "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
            "anon_root=" + root, "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
            "anon_other_write_enable=YES", "anon_world_readable_only=NO", "pasv_enable=YES",
            "pasv_min_port=61000", "pasv_max_port=61100", "max_clients=200", "max_per_ip=200",
            "seccomp_sandbox=NO", "xferlog_enable=NO", "use_localtime=NO", "dirmessage_enable=NO",
            "secure_chroot_dir=/var/run/vsftpd/empty", "ftp_username=ftp", ""]))
    p = subprocess.Popen(["vsftpd", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return p
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("vsftpd did not start")


def stop_all(procs, top):
    """Stops the servers started and removes their temporary folder."""
    for p in procs:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()
    shutil.rmtree(top, ignore_errors=True)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def run_curl(args):
    subprocess.run(["curl", "-sS", "--max-time", "300"] + args, check=True, stdout=subprocess.DEVNULL)


def figures(t, src_1g):
    """The measured operations of one server, by name."""
    def lists():
        ftp = t.login()
        ftp.cwd(t.upload_dir + "/many")
        for _ in range(10):
            lines = []
            ftp.retrlines("LIST", lines.append)
            assert len(lines) >= 10000, len(lines)
        ftp.quit()

    def logins():
        for _ in range(200):
            t.login().quit()

    def parallel():
        errors = []

        # Five clients per loopback address: the server admits at most eight sessions from
        # one address, and fifty clients of one host are not what the figure measures.
        def client(i):
            try:
                ftp = t.login("127.0.0.%d" % (10 + i // 5))
                for _ in range(3):
                    ftp.retrbinary("RETR ten.bin", lambda b: None, blocksize=1 << 20)
                ftp.quit()
            except Exception as e:  # counted, reported below
                errors.append(e)
        threads = [threading.Thread(target=client, args=(i,)) for i in range(50)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        if errors:
            raise RuntimeError("%d clients failed: %s" % (len(errors), errors[0]))

    return {
        "RETR 1 GiB": lambda: run_curl(["-o", "/dev/null", t.url("big.bin")]),
        "STOR 1 GiB": lambda: run_curl(["-T", src_1g, t.url(t.upload_dir + "/in.bin")]),
        "LIST 10 000 files x10": lists,
        "200 sequential logins": logins,
        "50 parallel clients (3 x 10 MiB RETR)": parallel,
    }


def measure(targets, src_1g, rounds, only):
    """Best time of each figure per server; the servers take turns, so a change in the
    machine's load falls on both."""
    results = {t.name: {} for t in targets}
    ops = {t.name: figures(t, src_1g) for t in targets}
    for name in ops[targets[0].name]:
        if only and only.lower() not in name.lower():
            continue
        for _ in range(rounds):
            for t in targets:
                dt = timed(ops[t.name][name])
                results[t.name][name] = min(dt, results[t.name].get(name, dt))
    return results


def report(results, rounds):
    print("%-40s %10s %10s %8s" % ("figure (best of %d)" % rounds, "quay s", "vsftpd s", "ratio"))
    for k in results["quay"]:
        q, v = results["quay"][k], results["vsftpd"][k]
        print("%-40s %10.3f %10.3f %8.2f" % (k, q, v, v / q))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--rounds", type=int, default=3, help="runs of each figure per server; the best counts")
    ap.add_argument("--only", default="", help="measure only the figures whose name contains this text")
    a = ap.parse_args()
    if shutil.which("vsftpd") is None:
        print("vsftpd is not installed")
        return 1
    top = tempfile.mkdtemp(prefix="quay-ftp-bench-")
    procs = []
    try:
        quay_root = os.path.join(top, "quay")
        vs_root = os.path.join(top, "vsftpd")
        os.makedirs(quay_root)
        os.makedirs(vs_root)
        prepare_root(quay_root, "pub")
        # vsftpd refuses a writable anonymous root; uploads go to a world-writable sub-folder.
        prepare_root(vs_root, "pub")
        os.chmod(vs_root, 0o755)
        os.chmod(os.path.join(vs_root, "pub"), 0o777)
        src = os.path.join(top, "src1g.bin")
        with open(src, "wb") as f:
            f.truncate(GIB)
        qp, vp = free_port(), free_port()
        procs.append(start_quay(a.server, quay_root, qp))
        procs.append(start_vsftpd(vs_root, vp, top))
        quay = Target("quay", qp, "bench", "bench-pass", "pub")
        vs = Target("vsftpd", vp, "anonymous", "", "pub")
        results = measure([vs, quay], src, a.rounds, a.only)
        report(results, a.rounds)
        print("ratio = vsftpd time / quay time; above 1 means quay is faster")
    finally:
        stop_all(procs, top)
    return 0


if __name__ == "__main__":
    sys.exit(main())
