#!/usr/bin/python3
"""SFTP throughput: quay-test-sshd against OpenSSH's sshd + sftp-server, in one run.

Both servers run on 127.0.0.1 and are driven by the same OpenSSH sftp client with the same
cipher and MAC; the figures are a put and a get of one large file and a listing of many
small files. Prints the seconds per server and the ratio (OpenSSH time / Quay time: above
1 means Quay is faster).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

USER, PASSWORD, VAULT = "bench", "bench-pass-1", "bench-vault"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_quay(binary, work):
    storage = tempfile.mkdtemp(dir=work)
    root = os.path.join(work, "quay-root")
    os.mkdir(root)
    log = open(os.path.join(storage, "log"), "w")
    # The product's offer (AEAD ciphers first); the client forces the cipher anyway.
    p = subprocess.Popen([binary, "--port", "0", "--storage", storage, "--root", root, "--user", USER,
                          "--password", PASSWORD, "--vault", VAULT, "--modern", "1"], stdout=subprocess.PIPE,
                         stderr=log, text=True)
    port = int(re.match(r"listening on (\d+)", p.stdout.readline()).group(1))
    return p, port, root


def start_openssh(work):
    """A private sshd as the current user with a key of its own; the session's root is `root`."""
    d = os.path.join(work, "sshd")
    os.mkdir(d)
    # sshd refuses to start without its privilege separation folder, which only the
    # system's own sshd service creates.
    if os.getuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(d, "host")], check=True)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(d, "client")], check=True)
    shutil.copy(os.path.join(d, "client.pub"), os.path.join(d, "authorized_keys"))
    root = os.path.join(work, "openssh-root")
    os.mkdir(root)
    port = free_port()
    cfg = os.path.join(d, "sshd_config")
    with open(cfg, "w") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {d}/host
AuthorizedKeysFile {d}/authorized_keys
PidFile {d}/pid
StrictModes no
PermitRootLogin yes
PasswordAuthentication no
UsePAM no
Subsystem sftp /usr/lib/openssh/sftp-server -d {root}
""")
    p = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", cfg], stderr=open(os.path.join(d, "log"), "w"))
    for _ in range(50):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            break
        except OSError:
            time.sleep(0.1)
    return p, port, root, os.path.join(d, "client")


def login_name():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


def sftp(port, batch, cipher, mac, key=None):
    # BatchMode=no must come before -b, which would otherwise forbid the password prompt.
    opts = ["-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "Ciphers=" + cipher, "-o", "MACs=" + mac, "-o", "Compression=no", "-o", "BatchMode=no",
            "-P", str(port)]
    if key:
        cmd = ["sftp"] + opts + ["-i", key, "-o", "PreferredAuthentications=publickey", "-b", batch,
                                 login_name() + "@127.0.0.1"]
    else:
        cmd = ["sshpass", "-p", PASSWORD, "sftp"] + opts + ["-o", "PreferredAuthentications=password",
                                                          "-o", "PubkeyAuthentication=no", "-b", batch,
                                                          USER + "@127.0.0.1"]
    start = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=1800)
    elapsed = time.monotonic() - start
    if p.returncode != 0:
        raise RuntimeError("sftp failed: " + (p.stdout + p.stderr)[-2000:])
    return elapsed


def compare(work, big, quay, openssh, size_mib, files, cipher, mac, ops=("put", "get", "list")):
    """Puts, gets and lists on both servers and prints the figures; quay = (port, root),
    openssh = (port, root, client key)."""
    qport, qroot = quay
    oport, oroot, okey = openssh
    for root in (qroot, oroot):
        os.mkdir(os.path.join(root, "many"))
        for i in range(files):
            open(os.path.join(root, "many", "f%05d" % i), "w").close()
    batches = {}
    for name, text in (("put", f"put {big} big.bin\n"), ("get", f"get big.bin {work}/back.bin\n"),
                       ("list", "ls -l many\n")):
        batches[name] = os.path.join(work, name + ".batch")
        with open(batches[name], "w") as f:
            f.write(text)
    print(f"SFTP benchmark: {size_mib} MiB file, {files} files, cipher {cipher}, MAC {mac}")
    print("%-6s %10s %10s %8s" % ("op", "quay s", "openssh s", "ratio"))
    for op_name in ops:
        tq = sftp(qport, batches[op_name], cipher, mac)
        if op_name == "get":
            os.unlink(os.path.join(work, "back.bin"))
        to = sftp(oport, batches[op_name], cipher, mac, key=okey)
        if op_name == "get":
            os.unlink(os.path.join(work, "back.bin"))
        print("%-6s %10.2f %10.2f %8.2f" % (op_name, tq, to, to / tq))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True, help="quay-test-sshd")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--cipher", default="aes128-ctr")
    ap.add_argument("--mac", default="hmac-sha2-256", help="ignored by the AEAD ciphers")
    ap.add_argument("--ops", default="put,get,list", help="comma-separated subset of put,get,list")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quay-sftp-bench-")
    procs = []
    try:
        big = os.path.join(work, "big.bin")
        with open(big, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(args.size_mib):
                f.write(chunk)
        qp, qport, qroot = start_quay(args.server, work)
        procs.append(qp)
        op, oport, oroot, okey = start_openssh(work)
        procs.append(op)
        compare(work, big, (qport, qroot), (oport, oroot, okey), args.size_mib, args.files, args.cipher, args.mac,
                args.ops.split(","))
    finally:
        for p in procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
