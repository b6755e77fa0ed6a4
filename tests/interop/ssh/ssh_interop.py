#!/usr/bin/python3
"""Interop tests of quay-test-sshd with real SSH clients on 127.0.0.1.

Each case forces one algorithm name (key exchange, host key, cipher, MAC or compression) on a
real client, which must complete the key exchange and password authentication; the SFTP cases
also put a file and get it back with SHA-256 checks. Servers are started once per
configuration, each on a free port with its own storage folder.
"""
import hashlib
import argparse
import asyncio
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

USER, PASSWORD, VAULT = "alice", "s3cret-pass", "master-pw"


class Server:
    def __init__(self, binary, workdir, args):
        self.storage = tempfile.mkdtemp(dir=workdir)
        cmd = [binary, "--port", "0", "--storage", self.storage, "--root", workdir, "--user", USER,
               "--password", PASSWORD, "--vault", VAULT] + args
        self.log = open(os.path.join(self.storage, "server.log"), "w")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening on (\d+)", line)
        if not m:
            raise RuntimeError("server did not start: %r" % line)
        self.port = int(m.group(1))

    def stop(self):
        self.proc.terminate()
        try:
            rc = self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise RuntimeError("server did not stop on SIGTERM")
        self.log.close()
        if rc != 0:
            raise RuntimeError("server exited with %d" % rc)

    def server_log(self):
        with open(os.path.join(self.storage, "server.log")) as f:
            return f.read()

    def check_last_login(self, cipher=None, strict=None, hostkey=None):
        """None when the server's last "connected" line shows the cipher, host key and strict mode."""
        time.sleep(0.2)
        lines = [l for l in self.server_log().splitlines() if l.startswith("connected:")]
        if not lines:
            return "server logged no login"
        last = lines[-1]
        if cipher and "cipher=%s/%s " % (cipher, cipher) not in last:
            return "server log: cipher %s not in %r" % (cipher, last)
        if hostkey and "hostkey=%s " % hostkey not in last:
            return "server log: host key %s not in %r" % (hostkey, last)
        if strict is not None and ("strict=%d" % int(strict)) not in last:
            return "server log: strict=%d not in %r" % (int(strict), last)
        return None


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def test_file(workdir, name, size):
    path = os.path.join(workdir, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(os.urandom(size))
    return path


def run_openssh_sftp(server, cipher, workdir):
    """Put and get a 3 MiB file with OpenSSH's sftp under one cipher, re-keying every MiB."""
    local = test_file(workdir, "sftp-src.bin", 3 << 20)
    remote = "sftp-%s.bin" % cipher
    back = os.path.join(workdir, "sftp-back.bin")
    batch = os.path.join(workdir, "sftp.batch")
    with open(batch, "w") as f:
        f.write("put %s %s\nget %s %s\n" % (local, remote, remote, back))
    cmd = ["sshpass", "-p", PASSWORD, "sftp", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
           "-o", "UserKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=password",
           "-o", "PubkeyAuthentication=no", "-o", "BatchMode=no", "-o", "RekeyLimit=1M",
           "-c", cipher, "-P", str(server.port), "-b", batch, USER + "@127.0.0.1"]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        return "sftp failed:\n" + (p.stdout + p.stderr)[-3000:]
    ok = sha256(back) == sha256(local)
    os.unlink(back)
    os.unlink(os.path.join(workdir, remote))
    if not ok:
        return "sftp: the file came back different"
    return server.check_last_login(cipher, strict=True)


def run_ssh2(server, cipher, host_key, workdir, node_modules):
    """The Node ssh2 client: password login, SFTP put and get with SHA-256 checks."""
    local = test_file(workdir, "ssh2-src.bin", 2 << 20)
    remote = "ssh2-%s.bin" % cipher
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ssh2_client.js")
    env = dict(os.environ, NODE_PATH=node_modules)
    p = subprocess.run(["node", script, str(server.port), USER, PASSWORD, cipher, host_key or "-", local, remote],
                       capture_output=True, text=True, timeout=90, env=env)
    if p.returncode != 0:
        return "ssh2 failed:\n" + (p.stdout + p.stderr)[-3000:]
    if p.stdout.split()[-1] != sha256(local):
        return "ssh2: unexpected output %r" % p.stdout
    os.unlink(os.path.join(workdir, remote))
    return server.check_last_login(cipher, strict=True)


def run_openssh(server, opts, expect):
    cmd = ["sshpass", "-p", PASSWORD, "ssh", "-vv", "-N", "-F", "/dev/null",
           "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
           "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
           "-o", "ConnectTimeout=10", "-p", str(server.port)] + opts + [USER + "@127.0.0.1"]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    log, ok = [], False
    deadline = time.time() + 30
    try:
        for line in proc.stderr:
            log.append(line)
            if line.startswith("Authenticated to"):
                ok = True
                break
            if time.time() > deadline:
                break
        if ok:
            time.sleep(0.3)
            ok = proc.poll() is None  # the session stays open
    finally:
        proc.terminate()
        proc.wait(10)
    text = "".join(log)
    if not ok:
        return "not authenticated:\n" + text[-3000:]
    expect = dict(expect)
    if expect.pop("strict", False):
        error = server.check_last_login(strict=True)
        if error:
            return error
    for key, value in expect.items():
        pattern = {
            "kex": r"kex: algorithm: (\S+)",
            "hostkey": r"kex: host key algorithm: (\S+)",
            "cipher": r"kex: server->client cipher: (\S+)",
            "mac": r"kex: server->client cipher: \S+ MAC: (\S+)",
            "compression": r"kex: server->client cipher: \S+ MAC: \S+ compression: (\S+)",
        }[key]
        m = re.search(pattern, text)
        if not m or m.group(1) != value:
            return "%s: expected %s, got %s" % (key, value, m.group(1) if m else None)
    return None


def run_asyncssh(server, kw):
    import asyncssh

    async def go():
        async with asyncssh.connect("127.0.0.1", server.port, username=USER, password=PASSWORD,
                                    known_hosts=None, client_keys=None, preferred_auth="password", **kw):
            return None

    try:
        return asyncio.run(asyncio.wait_for(go(), 30))
    except Exception as e:  # the client's own message tells what failed
        return "asyncssh: %r" % e


def run_paramiko(server, prefs):
    import paramiko
    prefs = dict(prefs)
    rekey = prefs.pop("rekey", False)
    t = paramiko.Transport(("127.0.0.1", server.port))
    try:
        for attr, value in prefs.items():
            setattr(t, attr, value)
        t.connect(username=USER, password=PASSWORD)
        if not t.is_authenticated():
            return "paramiko: not authenticated"
        if rekey:  # a re-exchange started by the client after login
            t.renegotiate_keys()
            if not t.is_active():
                return "paramiko: connection lost after re-exchange"
        return None
    except Exception as e:
        return "paramiko: %r" % e
    finally:
        t.close()


def run_plink(server, ciphers, expect, home):
    keyscan = subprocess.run(["ssh-keyscan", "-t", "rsa", "-p", str(server.port), "127.0.0.1"],
                             capture_output=True, text=True, timeout=20).stdout
    fp = subprocess.run(["ssh-keygen", "-lf", "-"], input=keyscan, capture_output=True, text=True,
                        timeout=20).stdout.split()[1]
    sessions = os.path.join(home, ".putty", "sessions")
    os.makedirs(sessions, exist_ok=True)
    with open(os.path.join(sessions, "quay"), "w") as f:
        f.write("Cipher=%s\n" % ciphers)
    env = dict(os.environ, HOME=home)
    cmd = ["plink", "-load", "quay", "-batch", "-v", "-ssh", "-N", "-P", str(server.port), "-l", USER,
           "-pw", PASSWORD, "-hostkey", fp, "127.0.0.1"]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env,
                            stdin=subprocess.DEVNULL)
    log, ok = [], False
    try:
        for line in proc.stderr:
            log.append(line)
            if "Access granted" in line:
                ok = True
                break
    finally:
        proc.terminate()
        proc.wait(10)
    text = "".join(log)
    if not ok:
        return "plink not authenticated:\n" + text[-3000:]
    if expect not in text:
        return "plink: %r not in its log:\n%s" % (expect, text[-3000:])
    return None


ALL = ["--all-algorithms", "1"]
# The product's configuration: modern names first and the Ed25519 host key beside the RSA one.
MODERN = ["--modern", "1", "--ec-key", "ed25519"]
AEAD = ["chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com"]
KEX = ["curve25519-sha256", "ecdh-sha2-nistp521", "ecdh-sha2-nistp384", "ecdh-sha2-nistp256",
       "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512", "diffie-hellman-group18-sha512",
       "diffie-hellman-group14-sha256", "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1",
       "diffie-hellman-group-exchange-sha1", "curve25519-sha256@libssh.org"]
OPENSSH_CIPHERS = ["aes256-ctr", "aes192-ctr", "aes128-ctr", "aes256-cbc", "aes192-cbc", "aes128-cbc", "3des-cbc"]
OPENSSH_MACS = ["hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
                "hmac-sha1-etm@openssh.com", "hmac-sha1", "hmac-md5"]


def openssh_cases():
    for k in KEX:
        yield "kex " + k, ALL, ["-o", "KexAlgorithms=" + k], {"kex": k}
    for c in OPENSSH_CIPHERS:
        yield "cipher " + c, [], ["-c", c], {"cipher": c}
    for m in OPENSSH_MACS:
        yield "mac " + m, ALL, ["-m", m, "-c", "aes128-cbc"], {"mac": m}
    for h in ["rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"]:
        yield "hostkey " + h, [], ["-o", "HostKeyAlgorithms=" + h], {"hostkey": h}
    for ec, h in [("ecdsa256", "ecdsa-sha2-nistp256"), ("ecdsa384", "ecdsa-sha2-nistp384"),
                  ("ecdsa521", "ecdsa-sha2-nistp521"), ("ed25519", "ssh-ed25519")]:
        yield "hostkey " + h, ["--ec-key", ec], ["-o", "HostKeyAlgorithms=" + h], {"hostkey": h}
    yield "hostkey ssh-dss", ["--dsa-key", "1"], ["-o", "HostKeyAlgorithms=ssh-dss"], {"hostkey": "ssh-dss"}
    yield "compression zlib@openssh.com", [], ["-C"], {"compression": "zlib@openssh.com"}
    yield "compression none", [], ["-o", "Compression=no"], {"compression": "none"}
    for c in AEAD:
        yield "cipher " + c, MODERN, ["-c", c], {"cipher": c, "strict": True}
        yield "cipher %s (all algorithms)" % c, ALL, ["-c", c], {"cipher": c}
    yield "modern hostkey ssh-ed25519", MODERN, ["-o", "HostKeyAlgorithms=ssh-ed25519"], {"hostkey": "ssh-ed25519"}
    yield "modern defaults", MODERN, [], {"kex": "curve25519-sha256", "cipher": "chacha20-poly1305@openssh.com",
                                          "strict": True}


def asyncssh_cases():
    for c in ["blowfish-cbc", "cast128-cbc", "aes256-ctr", "3des-cbc"]:
        yield "cipher " + c, [], {"encryption_algs": [c]}
    for m in ["hmac-md5", "hmac-sha1", "hmac-sha2-512-etm@openssh.com"]:
        yield "mac " + m, ALL, {"mac_algs": [m]}
    for z in ["zlib", "zlib@openssh.com"]:
        yield "compression " + z, [], {"compression_algs": [z]}
    for k in ["diffie-hellman-group18-sha512", "diffie-hellman-group-exchange-sha1", "ecdh-sha2-nistp384"]:
        yield "kex " + k, ALL, {"kex_algs": [k]}
    yield "modern defaults", MODERN, {}
    for c in ["aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"]:
        yield "modern cipher " + c, MODERN, {"encryption_algs": [c]}


def paramiko_cases():
    yield "cipher aes192-cbc", [], {"_preferred_ciphers": ("aes192-cbc",)}
    yield "kex diffie-hellman-group16-sha512", [], {"_preferred_kex": ("diffie-hellman-group16-sha512",)}
    yield "kex ecdh-sha2-nistp521", [], {"_preferred_kex": ("ecdh-sha2-nistp521",)}
    yield "hostkey ssh-ed25519", ["--ec-key", "ed25519"], {"_preferred_keys": ("ssh-ed25519",)}
    yield "compression zlib", [], {"_preferred_compression": ("zlib",)}
    yield "client re-exchange after login", [], {"rekey": True}
    yield "client re-exchange, zlib@openssh.com", [], {"rekey": True,
                                                       "_preferred_compression": ("zlib@openssh.com",)}
    yield "modern defaults with a re-exchange", MODERN, {"rekey": True}


def plink_cases():
    yield "cipher blowfish-ctr", [], "blowfish,aes,chacha20,3des,WARN,des,arcfour", "Blowfish-256 SDCTR"
    yield "cipher aes256-ctr", [], "aes,blowfish,chacha20,3des,WARN,des,arcfour", "AES-256 SDCTR"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--client", required=True, choices=["openssh", "openssh-sftp", "asyncssh", "paramiko", "plink",
                                                         "ssh2"])
    ap.add_argument("--node-modules", help="folder holding the ssh2 npm package (for --client ssh2)")
    args = ap.parse_args()
    warnings.simplefilter("ignore")
    workdir = tempfile.mkdtemp(prefix="quay-ssh-interop-")
    servers = {}
    failures = []

    def server_for(cfg):
        key = tuple(cfg)
        if key not in servers:
            servers[key] = Server(args.server, workdir, list(cfg))
        return servers[key]

    try:
        if args.client == "openssh":
            cases = [(n, cfg, lambda s, o=o, e=e: run_openssh(s, o, e)) for n, cfg, o, e in openssh_cases()]
        elif args.client == "openssh-sftp":
            cases = [("sftp " + c, MODERN, lambda s, c=c: run_openssh_sftp(s, c, workdir)) for c in AEAD]
        elif args.client == "ssh2":
            cases = [("ssh2 sftp " + c, MODERN, lambda s, c=c: run_ssh2(s, c, None, workdir, args.node_modules))
                     for c in AEAD]
            cases.append(("ssh2 hostkey ssh-ed25519", MODERN,
                          lambda s: run_ssh2(s, AEAD[0], "ssh-ed25519", workdir, args.node_modules)))
        elif args.client == "asyncssh":
            cases = [(n, cfg, lambda s, kw=kw: run_asyncssh(s, kw)) for n, cfg, kw in asyncssh_cases()]
        elif args.client == "paramiko":
            cases = [(n, cfg, lambda s, p=p: run_paramiko(s, p)) for n, cfg, p in paramiko_cases()]
        else:
            cases = [(n, cfg, lambda s, c=c, e=e: run_plink(s, c, e, workdir)) for n, cfg, c, e in plink_cases()]
        for name, cfg, run in cases:
            server = server_for(cfg)
            error = run(server)
            print("%-45s %s" % (name, "ok" if error is None else "FAILED"))
            if error:
                failures.append((name, error, server.server_log()[-2000:]))
    finally:
        for s in servers.values():
            try:
                s.stop()
            except RuntimeError as e:
                failures.append(("server stop", str(e), ""))
        shutil.rmtree(workdir, ignore_errors=True)
    for name, error, log in failures:
        print("\n=== %s\n%s\n--- server log\n%s" % (name, error, log))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
