#!/usr/bin/python3
"""The real quayserver with no display, driven as an operator would from a shell.

Each case copies the program into a folder of its own (its data folder is the folder of
the executable), writes settings.ini with free ports and checks every transferred file by
SHA-256:

  cli       --createaccount then --autostart PORT, without a master password (the plain
            command line): curl, lftp and OpenSSH sftp transfer; shell and exec are refused;
            the host key fingerprint survives a restart.
  handed    the same with the master password handed over on a pipe: the store is encrypted,
            a start without it cannot serve SFTP, a wrong one is refused.
  terminal  no arguments and no display: the master password and a first account are
            answered through a pipe, the addresses, shared folders and host key fingerprints
            are printed, files move, SIGTERM stops.
  locked    a protected store without its password (none, wrong, unreadable): accounts are
            refused with the reason and a non-zero exit, logins are refused with a log line,
            and no account item is ever written in the clear.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

USER, PASSWORD, MASTER = "bob", "pw123456", "master-pw"
SSH_OPTS = ["-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-o", "ConnectTimeout=10",
            "-o", "BatchMode=no"]  # before -b, which would otherwise forbid the password prompt


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def run(cmd, timeout=120, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)
    return p.returncode, p.stdout + p.stderr


class Install:
    """quayserver copied into a folder of its own, with ports in settings.ini."""

    def __init__(self, binary, work):
        self.dir = tempfile.mkdtemp(dir=work)
        self.bin = os.path.join(self.dir, "quayserver")
        shutil.copy2(binary, self.bin)
        os.makedirs(os.path.join(self.dir, "etc"))
        self.ftp_port, self.sftp_port = free_port(), free_port()
        with open(os.path.join(self.dir, "etc", "settings.ini"), "w", newline="") as f:
            f.write("[Settings]\r\nFTPPort=%d\r\nSFTPPort=%d\r\n" % (self.ftp_port, self.sftp_port))
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, "Downloads"))
        self.share = os.path.join(self.home, "Downloads", "FTP Server")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.dir, "config"), XDG_RUNTIME_DIR=self.dir,
                        XDG_DATA_HOME=os.path.join(self.dir, "xdg-data"))
        self.proc = None

    def _handed(self, master):
        """Environment and descriptor that hand `master` over on a pipe (None: nothing)."""
        if master is None:
            return dict(self.env), None
        r, w = os.pipe()
        os.write(w, (master + "\n").encode())
        os.close(w)
        return dict(self.env, QUAY_MASTER_PASSWORD_FD=str(r)), r

    def command(self, args, master=None, timeout=120):
        """Runs quayserver to its end."""
        env, r = self._handed(master)
        try:
            return run([self.bin] + args, timeout=timeout, env=env, pass_fds=(r,) if r is not None else ())
        finally:
            if r is not None:
                os.close(r)

    def serve(self, args, master=None):
        env, r = self._handed(master)
        self.out = open(os.path.join(self.dir, "server.out"), "w")
        self.proc = subprocess.Popen([self.bin] + args, env=env, pass_fds=(r,) if r is not None else (),
                                     stdout=self.out, stderr=subprocess.STDOUT)
        if r is not None:
            os.close(r)

    def stop(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("quayserver did not stop on SIGTERM")
        self.proc = None
        self.out.close()
        check(rc == 0, "quayserver ended with %d" % rc)

    def day_log(self):
        logs = os.path.join(self.dir, "logs")
        return "".join(open(os.path.join(logs, n), encoding="utf-8", errors="replace").read()
                       for n in sorted(os.listdir(logs))) if os.path.isdir(logs) else ""


def make_file(path, size, seed):
    data = hashlib.sha256(str(seed).encode()).digest() * (size // 32 + 1)
    with open(path, "wb") as f:
        f.write(data[:size])


def ftp_transfers(inst, local, ftp_port):
    """curl: list, get, put, resumed get; lftp: list, get, put, resumed put."""
    make_file(os.path.join(inst.share, "served.bin"), 700000, 1)
    make_file(os.path.join(local, "up.bin"), 500000, 2)
    url = "ftp://127.0.0.1:%d/" % ftp_port
    auth = ["--user", "%s:%s" % (USER, PASSWORD), "-s", "-S"]
    rc, out = run(["curl"] + auth + ["-l", url])
    check(rc == 0 and "served.bin" in out, "curl list: " + out)
    rc, out = run(["curl"] + auth + [url + "served.bin", "-o", os.path.join(local, "curl-got.bin")])
    check(rc == 0 and sha256(os.path.join(local, "curl-got.bin")) == sha256(os.path.join(inst.share, "served.bin")),
          "curl get: " + out)
    rc, out = run(["curl"] + auth + ["-T", os.path.join(local, "up.bin"), url + "curl-up.bin"])
    check(rc == 0 and sha256(os.path.join(inst.share, "curl-up.bin")) == sha256(os.path.join(local, "up.bin")),
          "curl put: " + out)
    part = os.path.join(local, "curl-part.bin")
    with open(os.path.join(inst.share, "served.bin"), "rb") as src, open(part, "wb") as dst:
        dst.write(src.read(123457))
    rc, out = run(["curl"] + auth + ["-C", "-", url + "served.bin", "-o", part])
    check(rc == 0 and sha256(part) == sha256(os.path.join(inst.share, "served.bin")), "curl resumed get: " + out)
    rc, out = run(["curl", "--user", USER + ":wrong", "-s", "-l", url])
    check(rc != 0, "a wrong FTP password is refused")

    lpart = os.path.join(inst.share, "lftp-up.bin")
    with open(os.path.join(local, "up.bin"), "rb") as src, open(lpart, "wb") as dst:
        dst.write(src.read(200001))
    # lftp reads FEAT's MLST fact names case-sensitively and then drops MLSD entries: names
    # come from LIST here.
    script = ("set ftp:ssl-allow no; set net:max-retries 1; set cmd:fail-exit yes; set ftp:use-mlsd off; "
              "cls -1; get served.bin -o %s; put -c %s -o lftp-up.bin; bye"
              % (os.path.join(local, "lftp-got.bin"), os.path.join(local, "up.bin")))
    rc, out = run(["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p", str(ftp_port), "-e", script, "127.0.0.1"])
    check(rc == 0 and "served.bin" in out, "lftp: " + out)
    check(sha256(os.path.join(local, "lftp-got.bin")) == sha256(os.path.join(inst.share, "served.bin")), "lftp get")
    check(sha256(lpart) == sha256(os.path.join(local, "up.bin")), "lftp resumed put")


def sftp_transfers(inst, local, sftp_port):
    make_file(os.path.join(inst.share, "served.bin"), 700000, 1)
    make_file(os.path.join(local, "up.bin"), 500000, 2)
    batch = os.path.join(local, "batch")
    with open(batch, "w") as f:
        f.write("ls\nput %s sftp-up.bin\nget served.bin %s\n" % (os.path.join(local, "up.bin"),
                                                              os.path.join(local, "sftp-got.bin")))
    rc, out = run(["sshpass", "-p", PASSWORD, "sftp"] + SSH_OPTS + ["-P", str(sftp_port), "-b", batch,
                                                                     USER + "@127.0.0.1"])
    check(rc == 0 and "served.bin" in out, "sftp: " + out)
    check(sha256(os.path.join(local, "sftp-got.bin")) == sha256(os.path.join(inst.share, "served.bin")), "sftp get")
    check(sha256(os.path.join(inst.share, "sftp-up.bin")) == sha256(os.path.join(local, "up.bin")), "sftp put")


def shell_and_exec_refused(sftp_port):
    import paramiko
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=sftp_port, username=USER, password=PASSWORD, allow_agent=False,
                   look_for_keys=False, timeout=10)
    try:
        for what in ("exec", "shell"):
            chan = client.get_transport().open_session(timeout=10)
            try:
                if what == "exec":
                    chan.exec_command("id")
                else:
                    chan.invoke_shell()
                refused = False
            except paramiko.SSHException:
                refused = True
            check(refused, what + " must be refused by the product")
            chan.close()
    finally:
        client.close()


def host_fingerprints(port, kinds):
    """SHA256 fingerprints as ssh-keygen -l prints them, of the host keys the server offers."""
    rc, out = run(["ssh-keyscan", "-t", kinds, "-p", str(port), "127.0.0.1"], timeout=20)
    keys = [l for l in out.splitlines() if l and not l.startswith("#")]
    check(keys, "ssh-keyscan saw no key: " + out)
    rc, fp = run(["ssh-keygen", "-lf", "-"], input="\n".join(keys) + "\n")
    return [l.split()[1] for l in fp.splitlines() if l.strip()]


def host_fingerprint(port):
    return host_fingerprints(port, "rsa")[0]


def sealed_stores(inst):
    """Every account item in both stores is encrypted (the QSE2 prefix, never QSP)."""
    for store in ("ftp", "sftp"):
        folder = os.path.join(inst.dir, "etc", store)
        for name in os.listdir(folder):
            if name.lower().endswith(".usr"):
                with open(os.path.join(folder, name), "rb") as f:
                    check(f.read(4) == b"QSE2", "%s/%s is not encrypted" % (store, name))


def case_cli(binary, work):
    inst = Install(binary, work)
    local = tempfile.mkdtemp(dir=work)
    rc, out = inst.command(["--createaccount", USER])
    check(rc == 0, "--createaccount with a name only ends: " + out)
    check(not os.path.exists(os.path.join(inst.dir, "etc", "ftp", USER + ".usr")), "a name alone adds nothing")
    rc, out = inst.command(["--createaccount", USER, PASSWORD])
    check(rc == 0, "--createaccount: " + out)
    for store in ("ftp", "sftp"):
        check(os.path.exists(os.path.join(inst.dir, "etc", store, USER + ".usr")), USER + " in the " + store + " store")
    sftp_port = free_port()
    inst.serve(["--autostart", str(sftp_port)])
    try:
        check(wait_port(inst.ftp_port) and wait_port(sftp_port), "both services listen")
        ftp_transfers(inst, local, inst.ftp_port)
        sftp_transfers(inst, local, sftp_port)
        shell_and_exec_refused(sftp_port)
        fingerprint = host_fingerprint(sftp_port)
    finally:
        inst.stop()
    log = inst.day_log()
    check("[FTP] [login OK] bob @ 127.0.0.1" in log, "FTP login in the day log")
    check("[SFTP] [login OK] bob" in log and "[SFTP] [disconnect] bob" in log, "SFTP sessions in the day log")
    check("SFTP service started, port %d" % sftp_port in log, "the SFTP port comes from the command line")
    # The configured SFTP port stays in settings.ini; the next start reuses the host key.
    inst.serve(["--autostart"])
    try:
        check(wait_port(inst.sftp_port), "SFTP on the configured port")
        check(host_fingerprint(inst.sftp_port) == fingerprint, "the host key survives a restart")
    finally:
        inst.stop()
    return "cli ok"


def case_handed(binary, work):
    inst = Install(binary, work)
    local = tempfile.mkdtemp(dir=work)
    rc, out = inst.command(["--createaccount", USER, PASSWORD], master=MASTER)
    check(rc == 0, "--createaccount with a handed password: " + out)
    # The host key is encrypted with it: without the password SFTP cannot start.
    inst.serve(["--autostart"])
    try:
        time.sleep(1)
        check(wait_port(inst.ftp_port), "FTP listens")
    finally:
        inst.stop()
    check("SFTP cannot start" in inst.day_log(), "the locked host key is reported")
    inst.serve(["--autostart"], master="not-the-one")
    try:
        check(wait_port(inst.ftp_port), "FTP listens")
    finally:
        inst.stop()
    check("The master password handed over is wrong" in inst.day_log(), "a wrong handed password is refused")

    inst.serve(["--autostart"], master=MASTER)
    try:
        check(wait_port(inst.ftp_port) and wait_port(inst.sftp_port), "both services listen")
        ftp_transfers(inst, local, inst.ftp_port)
        sftp_transfers(inst, local, inst.sftp_port)
    finally:
        inst.stop()
    check(MASTER not in inst.day_log(), "the master password never reaches the log")
    return "handed ok"


def case_terminal(binary, work):
    inst = Install(binary, work)
    local = tempfile.mkdtemp(dir=work)

    def start(answers):
        proc = subprocess.Popen([inst.bin], env=inst.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        proc.stdin.write(answers)
        proc.stdin.flush()
        return proc

    proc = start("short\n%s\n%s\n%s\n%s\n" % (MASTER, MASTER, USER, PASSWORD))
    seen, ports = [], {}
    try:
        end = time.time() + 60
        while time.time() < end:
            line = proc.stdout.readline()
            if not line or line.startswith("Serving."):
                break
            seen.append(line)
            m = re.match(r"(S?FTP): s?ftp://127\.0\.0\.1:(\d+)/", line)
            if m:
                ports[m.group(1)] = int(m.group(2))
        text = "".join(seen)
        check(ports == {"FTP": inst.ftp_port, "SFTP": inst.sftp_port}, "addresses printed:\n" + text)
        check(text.count("shared folder: " + inst.share) == 2, "both shared folders printed:\n" + text)
        printed = re.findall(r"SFTP host key: (\d+) (SHA256:\S+) \((RSA|ED25519)\)", text)
        check(sorted(fp for _, fp, _ in printed) == sorted(host_fingerprints(inst.sftp_port, "rsa,ed25519")),
              "the printed fingerprints are those ssh-keygen shows:\n" + text)
        check(sorted(kind for _, _, kind in printed) == ["ED25519", "RSA"], "both host keys:\n" + text)
        check("generating the RSA host key" in text and "generating the Ed25519 host key" in text,
              "the generation lines name the key:\n" + text)
        check("at least 6 characters" in text, "a short password is refused:\n" + text)
        check("Account bob created" in text, "the first account is created:\n" + text)
        check(MASTER not in text, "the master password is not echoed")
        ftp_transfers(inst, local, inst.ftp_port)
        sftp_transfers(inst, local, inst.sftp_port)
    finally:
        proc.send_signal(signal.SIGTERM)
        rest, _ = proc.communicate(timeout=30)
    check(proc.returncode == 0 and "Stopped." in rest, "SIGTERM stops the terminal mode: %s" % rest[-2000:])

    # The next start asks for the password: three wrong entries end it, a right one serves.
    proc = start("a-wrong-1\na-wrong-2\na-wrong-3\n")
    out, _ = proc.communicate(timeout=60)
    check(proc.returncode == 1 and "(0 attempts left)" in out and "nothing is served" in out,
          "three wrong entries:\n" + out)
    proc = start("wrong-one\n%s\n" % MASTER)
    try:
        line, seen = "", []
        end = time.time() + 60
        while time.time() < end and not line.startswith("SFTP: "):
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line)
        check(line.startswith("SFTP: sftp://127.0.0.1:%d/" % inst.sftp_port), "unlocked:\n" + "".join(seen))
        check("(2 attempts left)" in "".join(seen), "the wrong entry is counted")
        sftp_transfers(inst, local, inst.sftp_port)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
    return "terminal ok"


def case_locked(binary, work):
    inst = Install(binary, work)
    rc, out = inst.command(["--createaccount", USER, PASSWORD], master=MASTER)
    check(rc == 0, "--createaccount with a handed password: " + out)
    sealed_stores(inst)
    # None, a wrong and an unreadable handed password: nothing is added, the reason is printed.
    for master, env, why in ((None, {}, "QUAY_MASTER_PASSWORD_FD"), ("not-the-one", {}, "is wrong"),
                             (None, {"QUAY_MASTER_PASSWORD_FD": "987"}, "could not be read")):
        saved = dict(inst.env)
        inst.env.update(env)
        try:
            rc, out = inst.command(["--createaccount", "mallory", "pw-mallory"], master=master)
        finally:
            inst.env = saved
        check(rc != 0, "--createaccount must fail (%s): %s" % (why, out))
        check("The account was not added." in out and why in out, "the reason is printed (%s): %s" % (why, out))
        for store in ("ftp", "sftp"):
            check(not os.path.exists(os.path.join(inst.dir, "etc", store, "mallory.usr")), "nothing added: " + why)
    # A start without the password serves FTP, but no login passes, and the log says why.
    inst.serve(["--autostart"])
    try:
        check(wait_port(inst.ftp_port), "FTP listens")
        rc, out = run(["curl", "--user", "%s:%s" % (USER, PASSWORD), "-s", "-l", "ftp://127.0.0.1:%d/" % inst.ftp_port])
        check(rc != 0, "a login on a locked store is refused: " + out)
    finally:
        inst.stop()
    log = inst.day_log()
    check("Login of %s refused: the account store is locked" % USER in log, "the refusal is logged:\n" + log)
    check("[cli] The command line was given no master password" in log, "the unlock line is in English:\n" + log)
    check("generating the RSA host key" in log and "generating the Ed25519 host key" in log,
          "the generation lines name the key:\n" + log)
    for bad in ("??", "EEngineError", "runtime_error", "std::"):
        check(bad not in log, "%r in the day log:\n%s" % (bad, log))
    sealed_stores(inst)
    return "locked ok"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--case", required=True, choices=["cli", "handed", "terminal", "locked"])
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quay-product-")
    try:
        print({"cli": case_cli, "handed": case_handed, "terminal": case_terminal,
               "locked": case_locked}[a.case](a.server, work))
        return 0
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
