#!/usr/bin/python3
"""Memory of large listings: quay-test-ftpd and vsftpd each serve a folder of 100 000 files
(the count can be changed), and the resident memory of each server (all its processes) is
sampled while one client, then ten in parallel, read it with LIST and with MLSD (vsftpd has
no MLSD). Printed per case, in MB: the idle size before, the peak, the size once the
listings are done with the connections still open, and after the clients have left."""
import argparse
import ftplib
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_bench import Target, free_port, start_quay, start_vsftpd, stop_all  # noqa: E402


def tree_rss_kb(root_pid):
    """Resident kB of a process and all its descendants (vsftpd forks per connection)."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(d))
        except (OSError, IndexError, ValueError):
            pass
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Sampler:
    """Peak resident size of a server while something runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, threading.Event()

    def __enter__(self):
        self.thread = threading.Thread(target=self.run)
        self.thread.start()
        return self

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, tree_rss_kb(self.pid))
            time.sleep(0.01)

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def settle(pid):
    """The resident size once it has stopped changing (a server frees after replying)."""
    last = tree_rss_kb(pid)
    for _ in range(20):
        time.sleep(0.1)
        now = tree_rss_kb(pid)
        if now == last:
            break
        last = now
    return last


def case(t, pid, command, clients, entries):
    # Each client from its own loopback address: the server limits connections per address.
    conns = []
    for i in range(clients):
        c = ftplib.FTP(source_address=("127.0.0.%d" % (10 + i), 0))
        c.connect("127.0.0.1", t.port, timeout=120)
        c.login(t.user, t.password)
        c.cwd(t.upload_dir + "/many")
        conns.append(c)
    before = settle(pid)
    counts, errors = [0] * clients, []

    def run(i):
        def count(_line):
            counts[i] += 1
        try:
            conns[i].retrlines(command, count)
        except Exception as e:  # reported below
            errors.append(e)

    with Sampler(pid) as s:
        threads = [threading.Thread(target=run, args=(i,)) for i in range(clients)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
    if errors:
        raise RuntimeError("%s: %s" % (command, errors[0]))
    if any(n < entries for n in counts):
        raise RuntimeError("%s: short listing %s" % (command, counts))
    held = settle(pid)
    for c in conns:
        c.quit()
    after = settle(pid)
    return before, max(s.peak, held), held, after


def fill(folder, entries):
    os.makedirs(folder)
    for i in range(entries):
        open(os.path.join(folder, "file-with-a-longer-name-%06d.txt" % i), "wb").close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--entries", type=int, default=100000)
    a = ap.parse_args()
    top = tempfile.mkdtemp(prefix="quay-list-mem-")
    procs = []
    try:
        quay_root, vs_root = os.path.join(top, "quay"), os.path.join(top, "vsftpd")
        fill(os.path.join(quay_root, "pub", "many"), a.entries)
        os.makedirs(vs_root)
        shutil.copytree(os.path.join(quay_root, "pub"), os.path.join(vs_root, "pub"))
        os.chmod(vs_root, 0o755)
        targets = []
        qp = free_port()
        procs.append(start_quay(a.server, quay_root, qp))
        targets.append((Target("quay", qp, "bench", "bench-pass", "pub"), procs[-1].pid))
        if shutil.which("vsftpd"):
            vp = free_port()
            procs.append(start_vsftpd(vs_root, vp, top))
            targets.append((Target("vsftpd", vp, "anonymous", "", "pub"), procs[-1].pid))
        else:
            print("vsftpd is not installed: quay alone")
        print("%d entries; resident MB of the server (all its processes)" % a.entries)
        print("%-8s %-18s %8s %8s %8s %8s" % ("server", "case", "idle", "peak", "held", "after"))
        for command in ("LIST", "NLST", "MLSD"):
            for clients in (1, 10):
                for t, pid in targets:
                    if command == "MLSD" and t.name == "vsftpd":
                        continue
                    figs = case(t, pid, command, clients, a.entries)
                    print("%-8s %-18s %8.1f %8.1f %8.1f %8.1f" %
                          ((t.name, "%s x%d" % (command, clients)) + tuple(f / 1024 for f in figs)))
                    sys.stdout.flush()
        print("held = with the clients still connected; after = once they have left")
    finally:
        stop_all(procs, top)
    return 0


if __name__ == "__main__":
    sys.exit(main())
