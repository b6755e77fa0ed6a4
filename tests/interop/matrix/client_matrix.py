#!/usr/bin/python3
"""A matrix of real clients against quay-test-ftpd and quay-test-sshd on loopback.

One run takes one client through the operations of the matrix (the columns of CELLS) on a
fresh tree, checks every file it moved by SHA-256 (and its modification time where the client
keeps it), and prints one table row: ok, FAIL or n/a with the reason. A client that is not
installed, or sshfs without a usable FUSE, is skipped with a message.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "ftp"), os.path.join(HERE, "..", "sftp")]
import ftp_interop  # noqa: E402
import sftp_interop  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE
CELLS = ["list", "get", "put", "rget", "rput", "resume", "rename-over", "delete", "mkdir", "mtime", "huge",
         "non-ascii", "link-loop"]
FOUR_GIB = 4 << 30
OLD = 929442031  # 1999-06-15 10:20:31 UTC: older than six months, odd seconds
OLD_PUT = 987654321  # 2001-04-19 04:25:21 UTC
RECENT = (int(time.time()) - 3 * 86400) // 60 * 60  # whole minutes: what a LIST line can carry
CAFE, NIHON, NINO = "caf\u00e9", "\u65e5\u672c.txt", "ni\u00f1o.txt"
TREE_FILES = ["a.txt", "sub/b.bin", CAFE + "/" + NIHON]
PUT_FILES = ["x.txt", "sub/y.bin", "\u00fc/" + NINO]


class NA(Exception):
    """The client has no such operation."""


class CellFailure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise CellFailure(what)


sha = ftp_interop.sha_file


def same(a, b, what):
    check(os.path.isfile(a), what + ": missing " + a)
    check(sha(a) == sha(b), what + ": SHA-256 differs for " + os.path.basename(a))


def same_mtime(a, b, what, slack=0):
    ta, tb = int(os.stat(a).st_mtime), int(os.stat(b).st_mtime)
    check(abs(ta - tb) <= slack, "%s: mtime %s, want %s" % (what, time.strftime("%F %T", time.gmtime(ta)),
                                                           time.strftime("%F %T", time.gmtime(tb))))


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def sh(args, timeout=120, env=None, cwd=None, ok_codes=(0,), raw=False):
    p = subprocess.run(args, capture_output=True, timeout=timeout, env=env, cwd=cwd)
    if p.returncode not in ok_codes:
        raise CellFailure("%s exited %d: %s" % (os.path.basename(args[0]), p.returncode,
                                                (p.stderr or p.stdout).decode(errors="replace")[-600:]))
    return p.stdout if raw else p.stdout.decode(errors="replace")


class Tree:
    """The server's tree and the local one, made fresh for each client."""

    def __init__(self, root, local):
        self.r, self.l = root, local
        rnd = random.Random(14)
        blob = lambda n: bytes(rnd.getrandbits(8) for _ in range(n))  # noqa: E731
        write(self.R("get/small.bin"), blob(65536 + 13), OLD)
        for i, name in enumerate(TREE_FILES):
            write(self.R("get/tree/" + name), blob(1000 * (i + 1)), RECENT)
        for d in ("get/tree/sub", "get/tree/" + CAFE, "get/tree"):
            os.utime(self.R(d), (RECENT, RECENT))
        part = blob(300_000)
        write(self.R("get/part.bin"), part, OLD)
        write(self.L("part.bin"), part[:100_000])
        self.tail = blob(4096)
        with open(self.R("get/huge.bin"), "wb") as f:
            f.truncate(FOUR_GIB)
            f.seek(FOUR_GIB)
            f.write(self.tail)
        with open(self.L("huge.bin"), "wb") as f:
            f.truncate(FOUR_GIB)
        write(self.R("loop/f.txt"), b"loop file\n")
        os.symlink("..", self.R("loop/up"))
        os.symlink("missing", self.R("loop/dangling"))
        write(self.R("over/src.bin"), b"new, longer contents\n")
        write(self.R("over/dst.bin"), b"old contents\n")
        write(self.R("del/victim.bin"), b"x" * 10)
        os.mkdir(self.R("up"))
        os.mkdir(self.R("rput"))
        write(self.L("put/small.bin"), blob(50_000 + 7), OLD_PUT)
        for i, name in enumerate(PUT_FILES):
            write(self.L("put/tree/" + name), blob(700 * (i + 1)), OLD_PUT)
        resume = blob(250_000)
        write(self.L("resume-up.bin"), resume)
        write(self.R("up/resume-up.bin"), resume[:90_000])
        os.makedirs(self.L("out"))

    def R(self, p):
        return os.path.join(self.r, p)

    def L(self, p):
        return os.path.join(self.l, p)

    # What the cells check, whoever moved the files.
    def got(self, local="out/small.bin", remote="get/small.bin", mtime=False):
        same(self.L(local), self.R(remote), "get")
        if mtime:
            same_mtime(self.L(local), self.R(remote), "get")

    def put(self, remote="up/small.bin", mtime=False):
        same(self.R(remote), self.L("put/small.bin"), "put")
        if mtime:
            same_mtime(self.R(remote), self.L("put/small.bin"), "put")

    def rgot(self, local="out/tree", mtime=False):
        for name in TREE_FILES:
            same(os.path.join(self.L(local), name), self.R("get/tree/" + name), "recursive get")
            if mtime:
                same_mtime(os.path.join(self.L(local), name), self.R("get/tree/" + name), "recursive get")

    def rput(self, remote="rput/tree", mtime=False):
        for name in PUT_FILES:
            same(os.path.join(self.R(remote), name), self.L("put/tree/" + name), "recursive put")
            if mtime:
                same_mtime(os.path.join(self.R(remote), name), self.L("put/tree/" + name), "recursive put")

    def resumed_get(self):
        same(self.L("part.bin"), self.R("get/part.bin"), "resumed get")

    def resumed_put(self):
        same(self.R("up/resume-up.bin"), self.L("resume-up.bin"), "resumed put")

    def huge(self, local="huge.bin"):
        p = self.L(local)
        check(os.path.getsize(p) == FOUR_GIB + len(self.tail), "huge: size %d" % os.path.getsize(p))
        check(sha(p, FOUR_GIB) == hashlib.sha256(self.tail).hexdigest(), "huge: SHA-256 of the tail beyond 4 GiB")

    def renamed(self, replace):
        """replace: True (must replace), False (must be refused) or None (either, nothing lost)."""
        src, dst = self.R("over/src.bin"), self.R("over/dst.bin")
        with open(dst, "rb") as f:
            now = f.read()
        if now == b"new, longer contents\n":
            check(replace is not False, "rename replaced an existing file")
            check(not os.path.exists(src), "rename over: source still there")
        else:
            check(replace is not True, "rename over an existing file was refused")
            check(now == b"old contents\n" and open(src, "rb").read() == b"new, longer contents\n", "rename over lost data")

    def deleted(self):
        check(not os.path.lexists(self.R("del/victim.bin")), "delete: file still there")

    def made(self, name="made"):
        check(os.path.isdir(self.R(name)), "mkdir: no folder")

    def non_ascii(self, local):
        same(local, self.R("get/tree/%s/%s" % (CAFE, NIHON)), "non-ASCII get")

    def loop(self, local="out/loop", started=None):
        """A recursive get of loop/ (which holds up -> ..) ends and stays small."""
        base = self.L(local)
        check(os.path.isfile(os.path.join(base, "f.txt")), "link loop: f.txt not fetched")
        total, depth = 0, 0
        for top, dirs, files in os.walk(base):
            depth = max(depth, top[len(base):].count(os.sep))
            total += sum(os.lstat(os.path.join(top, f)).st_size for f in files)
        check(depth <= 2 and total < 10_000_000, "link loop: followed the link (depth %d, %d bytes)" % (depth, total))


# ---- FTP clients ------------------------------------------------------------------------

def ftp_url(port, path=""):
    return "ftp://%s:%s@127.0.0.1:%d/%s" % (ftp_interop.USER, ftp_interop.PASSWORD, port, path)


def curl_cells(port, t):
    curl = ["curl", "-sS", "--max-time", "60"]
    url = lambda p="": ftp_url(port, p)  # noqa: E731
    return {
        "list": lambda: check("small.bin" in sh(curl + ["--list-only", url("get/")]), "list"),
        "get": lambda: (sh(curl + ["-R", "-o", t.L("out/small.bin"), url("get/small.bin")]), t.got()),
        "put": lambda: (sh(curl + ["-T", t.L("put/small.bin"), url("up/small.bin")]), t.put()),
        "rget": None, "rput": None,
        "resume": lambda: (sh(curl + ["-C", "-", "-o", t.L("part.bin"), url("get/part.bin")]), t.resumed_get(),
                           sh(curl + ["-C", "-", "-T", t.L("resume-up.bin"), url("up/resume-up.bin")]),
                           t.resumed_put()),
        "rename-over": lambda: (sh(curl + ["-Q", "RNFR over/src.bin", "-Q", "RNTO over/dst.bin", url()],
                                   ok_codes=(0, 21)), t.renamed(None)),
        "delete": lambda: (sh(curl + ["-Q", "DELE del/victim.bin", url()]), t.deleted()),
        "mkdir": lambda: (sh(curl + ["--ftp-create-dirs", "-T", t.L("put/small.bin"), url("made/x.bin")]),
                          t.made()),
        "mtime": lambda: (sh(curl + ["-R", "-o", t.L("out/m.bin"), url("get/small.bin")]),
                          t.got("out/m.bin", mtime=True)),
        "huge": lambda: (sh(curl + ["-C", "-", "-o", t.L("huge.bin"), url("get/huge.bin")]), t.huge()),
        "non-ascii": lambda: (sh(curl + ["-o", t.L("out/n.txt"), url("get/tree/caf%C3%A9/%E6%97%A5%E6%9C%AC.txt")]),
                              t.non_ascii(t.L("out/n.txt"))),
        "link-loop": None,
    }


def lftp_run(cmds, port=None, sftp_port=None, timeout=180):
    head = ["set net:max-retries 1", "set net:timeout 20", "set cmd:fail-exit yes", "set xfer:clobber on"]
    if sftp_port:
        head += ['set sftp:connect-program "ssh -a -x -F /dev/null -o StrictHostKeyChecking=no '
                 '-o UserKnownHostsFile=/dev/null -o PreferredAuthentications=password -o PubkeyAuthentication=no"',
                 "open -u %s,%s -p %d sftp://127.0.0.1" % (sftp_interop.USER, sftp_interop.PASSWORD, sftp_port)]
    else:
        head += ["set ftp:ssl-allow no",
                 "open -u %s,%s -p %d 127.0.0.1" % (ftp_interop.USER, ftp_interop.PASSWORD, port)]
    return sh(["lftp", "-c", "\n".join(head + cmds)], timeout=timeout)


def lftp_cells(t, **where):
    run = lambda *cmds: lftp_run(["lcd " + t.l] + list(cmds), **where)  # noqa: E731
    return {
        "list": lambda: check("small.bin" in run("cls -1 get/"), "list"),
        "get": lambda: (run("get get/small.bin -o out/small.bin"), t.got()),
        "put": lambda: (run("put put/small.bin -o up/small.bin"), t.put()),
        "rget": lambda: (run("mirror get/tree out/tree"), t.rgot(mtime=True)),
        "rput": lambda: (run("mirror -R put/tree rput/tree"), t.rput(mtime=True)),
        "resume": lambda: (run("get -c get/part.bin -o part.bin", "put -c resume-up.bin -o up/resume-up.bin"),
                           t.resumed_get(), t.resumed_put()),
        "rename-over": lambda: (lftp_rename(run), t.renamed(None)),
        "delete": lambda: (run("rm del/victim.bin"), t.deleted()),
        "mkdir": lambda: (run("mkdir -p made/deeper"), t.made("made/deeper")),
        "mtime": lambda: (run("get get/small.bin -o out/m.bin", "put put/small.bin -o up/m.bin"),
                          t.got("out/m.bin", mtime=True), t.put("up/m.bin", mtime=True)),
        "huge": lambda: (run("get -c get/huge.bin -o huge.bin"), t.huge()),
        "non-ascii": lambda: (run("get get/tree/%s/%s -o out/n.txt" % (CAFE, NIHON)), t.non_ascii(t.L("out/n.txt"))),
        "link-loop": lambda: (run("mirror loop out/loop"), t.loop()),
    }


def lftp_rename(run):
    try:
        run("mv over/src.bin over/dst.bin")
    except CellFailure:
        pass  # a refusal is checked by what is left on the server


def lftp_mirror_delete(port, t):
    """mirror --delete with default settings keeps the local files that exist on the server."""
    lftp_run(["lcd " + t.l, "mirror --delete get/tree mirror"], port=port)
    before = {n: sha(os.path.join(t.L("mirror"), n)) for n in TREE_FILES}
    lftp_run(["lcd " + t.l, "mirror --delete get/tree mirror"], port=port)
    for n in TREE_FILES:
        check(os.path.isfile(os.path.join(t.L("mirror"), n)) and sha(os.path.join(t.L("mirror"), n)) == before[n],
              "mirror --delete removed or changed " + n)
    t.rgot("mirror")


def wget_cells(port, t):
    wget = ["wget", "-q", "--tries=1", "--timeout=20"]
    out = t.L("out")
    return {
        "list": lambda: (sh(wget + ["--no-remove-listing", "-P", out, ftp_url(port, "get/")], ok_codes=(0, 8)),
                         check("small.bin" in open(os.path.join(out, ".listing"), errors="replace").read(), "list")),
        "get": lambda: (sh(wget + ["-O", t.L("out/small.bin"), ftp_url(port, "get/small.bin")]), t.got()),
        "put": None,
        "rget": lambda: (sh(wget + ["-m", "-nH", "--cut-dirs=1", "-P", out, ftp_url(port, "get/tree/")]),
                         t.rgot(mtime=True)),
        "rput": None,
        "resume": lambda: (sh(wget + ["-c", "-O", t.L("part.bin"), ftp_url(port, "get/part.bin")]), t.resumed_get()),
        "rename-over": None, "delete": None, "mkdir": None,
        "mtime": lambda: (sh(wget + ["-N", "-nd", "-P", t.L("out/mt"), ftp_url(port, "get/tree/a.txt")]),
                          t.got("out/mt/a.txt", "get/tree/a.txt", mtime=True)),
        "huge": lambda: (sh(wget + ["-c", "-O", t.L("huge.bin"), ftp_url(port, "get/huge.bin")]), t.huge()),
        "non-ascii": lambda: (sh(wget + ["-O", t.L("out/n.txt"), ftp_url(port, "get/tree/%s/%s" % (CAFE, NIHON))]),
                              t.non_ascii(t.L("out/n.txt"))),
        "link-loop": lambda: (sh(wget + ["-m", "-nH", "-P", out, ftp_url(port, "loop/")], timeout=60,
                                 ok_codes=(0, 8)), t.loop()),
    }


def ncftp_cells(port, t):
    login = ["-u", ftp_interop.USER, "-p", ftp_interop.PASSWORD, "-P", str(port), "-t", "20"]
    get = lambda *a: sh(["ncftpget"] + login + list(a))  # noqa: E731
    put = lambda *a: sh(["ncftpput"] + login + list(a))  # noqa: E731
    return {
        "list": lambda: check("small.bin" in sh(["ncftpls"] + login + ["-1", ftp_url(port, "get/")]), "list"),
        "get": lambda: (get("127.0.0.1", t.L("out"), "/get/small.bin"), t.got()),
        "put": lambda: (put("127.0.0.1", "/up", t.L("put/small.bin")), t.put()),
        "rget": lambda: (get("-R", "127.0.0.1", t.L("out"), "/get/tree"), t.rgot(mtime=True)),
        "rput": lambda: (put("-R", "127.0.0.1", "/rput", t.L("put/tree")), t.rput()),
        "resume": lambda: (get("-z", "127.0.0.1", t.l, "/get/part.bin"), t.resumed_get()),
        "rename-over": lambda: ncftp_rename_over(put, t),
        "delete": lambda: (get("-DD", "127.0.0.1", t.L("out"), "/del/victim.bin"), t.deleted()),
        "mkdir": lambda: (put("-m", "127.0.0.1", "/made/deeper", t.L("put/small.bin")), t.made("made/deeper")),
        "mtime": lambda: (get("127.0.0.1", t.L("out"), "/get/small.bin"), t.got(mtime=True)),
        "huge": lambda: (get("-z", "127.0.0.1", t.l, "/get/huge.bin"), t.huge()),
        "non-ascii": lambda: (get("127.0.0.1", t.L("out"), "/get/tree/%s/%s" % (CAFE, NIHON)),
                              t.non_ascii(t.L("out/" + NIHON))),
        "link-loop": lambda: (get("-R", "127.0.0.1", t.L("out"), "/loop"), t.loop()),
    }


def ncftp_rename_over(put, t):
    """ncftpput -S uploads under a temporary name, then renames it onto the final one."""
    write(t.L("src/dst.bin"), b"new contents\n")
    put("-S", ".tmp", "127.0.0.1", "/over", t.L("src/dst.bin"))
    check(open(t.R("over/dst.bin"), "rb").read() == b"new contents\n", "rename over: old contents stayed")
    check(not os.path.exists(t.R("over/dst.bin.tmp")), "rename over: the temporary file stayed")


def node_run(node_dir, script, timeout=120):
    env = dict(os.environ, NODE_PATH=os.path.join(node_dir, "node_modules"))
    return sh(["node", "-e", script], timeout=timeout, env=env)


# One connected client object "c" of an npm package, the body run with it, then closed.
NODE_CLIENTS = {
    "basic-ftp": ('const c = new (require("basic-ftp").Client)(20000);',
                  'await c.access({host: "127.0.0.1", port: %%d, user: "%s", password: "%s"});'
                  % (ftp_interop.USER, ftp_interop.PASSWORD), "c.close();"),
    "ssh2-sftp-client": ('const c = new (require("ssh2-sftp-client"))();',
                         'await c.connect({host: "127.0.0.1", port: %%d, username: "%s", password: "%s", '
                         'readyTimeout: 20000});' % (sftp_interop.USER, sftp_interop.PASSWORD), "await c.end();"),
}


def node_client(node_dir, package, port):
    make, connect, close = NODE_CLIENTS[package]

    def js(body):
        node_run(node_dir, """(async () => {
  %s
  try {
    %s
    %s
  } catch (e) { console.error(e.message); process.exitCode = 1; } finally { %s }
})();""" % (make, connect % port, body, close))
    return js


def basic_ftp_cells(port, t, node_dir):
    js = node_client(node_dir, "basic-ftp", port)
    L, j = t.L, lambda p: '"%s"' % p  # noqa: E731
    return {
        "list": lambda: js('if (!(await c.list("get")).some(f => f.name === "small.bin")) throw Error("list");'),
        "get": lambda: (js("await c.downloadTo(%s, 'get/small.bin');" % j(L("out/small.bin"))), t.got()),
        "put": lambda: (js("await c.uploadFrom(%s, 'up/small.bin');" % j(L("put/small.bin"))), t.put()),
        "rget": lambda: (js("await c.downloadToDir(%s, 'get/tree');" % j(L("out/tree"))), t.rgot()),
        "rput": lambda: (js("await c.uploadFromDir(%s, 'rput/tree');" % j(L("put/tree"))), t.rput()),
        "resume": lambda: (js("await c.downloadTo(require('fs').createWriteStream(%s, {flags: 'a'}), 'get/part.bin',"
                              " 100000);" % j(L("part.bin"))), t.resumed_get()),
        "rename-over": lambda: (js("try { await c.rename('over/src.bin', 'over/dst.bin'); } catch (e) {}"),
                                t.renamed(None)),
        "delete": lambda: (js("await c.remove('del/victim.bin');"), t.deleted()),
        "mkdir": lambda: (js("await c.ensureDir('made/deeper');"), t.made("made/deeper")),
        "mtime": lambda: js("const d = await c.lastMod('get/small.bin');"
                            "if (d.getTime() !== %d) throw Error('lastMod ' + d.toISOString());" % (OLD * 1000)),
        "huge": lambda: (js("await c.downloadTo(require('fs').createWriteStream(%s, {flags: 'a'}), 'get/huge.bin',"
                            " %d);" % (j(L("huge.bin")), FOUR_GIB)), t.huge()),
        "non-ascii": lambda: (js("await c.downloadTo(%s, %s);" % (j(L("out/n.txt")), j("get/tree/%s/%s" % (CAFE, NIHON)))),
                              t.non_ascii(L("out/n.txt"))),
        "link-loop": lambda: (js("await c.downloadToDir(%s, 'loop');" % j(L("out/loop"))), t.loop()),
    }


def ftplib_login(port):
    import ftplib
    f = ftplib.FTP(timeout=30)  # UTF-8 on the wire, no OPTS UTF8: the server's 8-bit mode
    f.connect("127.0.0.1", port)
    f.login(ftp_interop.USER, ftp_interop.PASSWORD)
    return f


def ftplib_cells(port, t):
    """Python's ftplib, walking folders with MLSD and describing entries with MLST."""
    def session(fn):
        def run():
            f = ftplib_login(port)
            try:
                return fn(f)
            finally:
                f.quit()
        return run

    def fetch(f, remote, local, rest=None):
        os.makedirs(os.path.dirname(local), exist_ok=True)
        with open(local, "ab" if rest else "wb") as out:
            f.retrbinary("RETR " + remote, out.write, rest=rest)

    def mlst(f, path):
        """The facts of one entry, as a client reads the one line of an MLST reply."""
        lines = f.sendcmd("MLST " + path).split("\n")
        facts, _, name = lines[1].strip().partition(" ")
        return dict(kv.split("=", 1) for kv in facts.rstrip(";").split(";")), name

    def walk_get(f, remote, local):
        for name, facts in f.mlsd(remote):
            if facts["type"] == "dir":
                walk_get(f, remote + "/" + name, os.path.join(local, name))
            elif facts["type"] == "file":
                check(mlst(f, remote + "/" + name)[1].split("/")[-1] == name, "MLST names " + name)
                fetch(f, remote + "/" + name, os.path.join(local, name))

    def walk_put(f, local, remote):
        f.mkd(remote)
        for name in sorted(os.listdir(local)):
            p = os.path.join(local, name)
            if os.path.isdir(p):
                walk_put(f, p, remote + "/" + name)
            else:
                with open(p, "rb") as src:
                    f.storbinary("STOR %s/%s" % (remote, name), src)

    def resume(f):
        fetch(f, "get/part.bin", t.L("part.bin"), rest=100_000)
        with open(t.L("resume-up.bin"), "rb") as src:
            src.seek(90_000)
            f.storbinary("STOR up/resume-up.bin", src, rest=90_000)
        t.resumed_get()
        t.resumed_put()

    def mtime(f):
        fetch(f, "get/small.bin", t.L("out/m.bin"))
        stamp = mlst(f, "get/small.bin")[0]["modify"]
        check(stamp == time.strftime("%Y%m%d%H%M%S", time.gmtime(OLD)), "modify= " + stamp)
        os.utime(t.L("out/m.bin"), (OLD, OLD))
        t.got("out/m.bin", mtime=True)

    def non_ascii(f):
        remote = "get/tree/%s/%s" % (CAFE, NIHON)
        facts, name = mlst(f, remote)
        check(name.endswith(NIHON) and facts.get("type") == "file", "MLST of a non-ASCII name: %r" % name)
        check(NIHON in [n for n, _ in f.mlsd("get/tree/" + CAFE)], "MLSD of a non-ASCII folder")
        fetch(f, remote, t.L("out/n.txt"))
        t.non_ascii(t.L("out/n.txt"))

    def link_loop(f):
        walk_get(f, "loop", t.L("out/loop"))
        t.loop()

    return {
        "list": session(lambda f: check("small.bin" in f.nlst("get"), "list")),
        "get": session(lambda f: (fetch(f, "get/small.bin", t.L("out/small.bin")), t.got())),
        "put": session(lambda f: (f.storbinary("STOR up/small.bin", open(t.L("put/small.bin"), "rb")), t.put())),
        "rget": session(lambda f: (walk_get(f, "get/tree", t.L("out/tree")), t.rgot())),
        "rput": session(lambda f: (walk_put(f, t.L("put/tree"), "rput/tree"), t.rput())),
        "resume": session(resume),
        "rename-over": session(lambda f: (ftplib_rename(f), t.renamed(None))),
        "delete": session(lambda f: (f.delete("del/victim.bin"), t.deleted())),
        "mkdir": session(lambda f: (f.mkd("made"), t.made())),
        "mtime": session(mtime),
        "huge": session(lambda f: (fetch(f, "get/huge.bin", t.L("huge.bin"), rest=FOUR_GIB), t.huge())),
        "non-ascii": session(non_ascii),
        "link-loop": session(link_loop),
    }


def ftplib_rename(f):
    import ftplib
    try:
        f.rename("over/src.bin", "over/dst.bin")
    except ftplib.error_perm:
        pass  # a refusal is checked by what is left on the server


PERL_FTP = """use strict; use Net::FTP;
my $f = Net::FTP->new("127.0.0.1", Port => %d, Timeout => 30, Passive => 1) or die "connect: $@";
$f->login("%s", "%s") or die "login: " . $f->message;
$f->binary;
%s
$f->quit;
"""


def perl_netftp_cells(port, t):
    """Perl's Net::FTP (libnet), one script per cell."""
    def perl(body):
        return sh(["perl", "-e", PERL_FTP % (port, ftp_interop.USER, ftp_interop.PASSWORD, body)])

    def q(p):
        return "'" + p.replace("\\", "\\\\").replace("'", "\\'") + "'"

    def get(remote, local, where=None):
        os.makedirs(os.path.dirname(local), exist_ok=True)
        perl('$f->get(%s, %s%s) or die "get: " . $f->message;' % (q(remote), q(local),
                                                                  ", %d" % where if where is not None else ""))

    return {
        "list": lambda: check("small.bin" in perl('print join("\\n", $f->ls("get")), "\\n";'), "list"),
        "get": lambda: (get("get/small.bin", t.L("out/small.bin")), t.got()),
        "put": lambda: (perl('$f->put(%s, "up/small.bin") or die "put: " . $f->message;' % q(t.L("put/small.bin"))),
                        t.put()),
        "rget": None, "rput": None,
        "resume": lambda: (get("get/part.bin", t.L("part.bin"), 100_000), t.resumed_get()),
        "rename-over": lambda: (perl('$f->rename("over/src.bin", "over/dst.bin");'), t.renamed(None)),
        "delete": lambda: (perl('$f->delete("del/victim.bin") or die "delete: " . $f->message;'), t.deleted()),
        "mkdir": lambda: (perl('$f->mkdir("made/deeper", 1) or die "mkdir: " . $f->message;'), t.made("made/deeper")),
        "mtime": lambda: check(perl('print $f->mdtm("get/small.bin");').strip() == str(OLD), "MDTM"),
        "huge": lambda: (get("get/huge.bin", t.L("huge.bin"), FOUR_GIB), t.huge()),
        "non-ascii": lambda: (get("get/tree/%s/%s" % (CAFE, NIHON), t.L("out/n.txt")), t.non_ascii(t.L("out/n.txt"))),
        "link-loop": None,
    }


# ---- SFTP clients -----------------------------------------------------------------------

SSH_AUTH = ["sshpass", "-p", sftp_interop.PASSWORD]


def sftp_batch(port, t, lines, timeout=180):
    script = t.L("batch")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    return sh(SSH_AUTH + ["sftp"] + sftp_interop.SSH_OPTS + ["-P", str(port), "-b", script,
                                                             sftp_interop.USER + "@127.0.0.1"], timeout=timeout, cwd=t.l)


def openssh_sftp_cells(port, t):
    b = lambda *lines: sftp_batch(port, t, list(lines))  # noqa: E731
    return {
        "list": lambda: check("small.bin" in b("ls -1 get"), "list"),
        "get": lambda: (b("get get/small.bin out/small.bin"), t.got()),
        "put": lambda: (b("put put/small.bin up/small.bin"), t.put()),
        "rget": lambda: (b("get -rp get/tree out/tree"), t.rgot(mtime=True)),
        "rput": lambda: (b("put -rp put/tree rput/tree"), t.rput(mtime=True)),
        "resume": lambda: (b("reget get/part.bin part.bin", "reput resume-up.bin up/resume-up.bin"),
                           t.resumed_get(), t.resumed_put()),
        "rename-over": lambda: (b("rename over/src.bin over/dst.bin"), t.renamed(True)),
        "delete": lambda: (b("rm del/victim.bin"), t.deleted()),
        "mkdir": lambda: (b("mkdir made"), t.made()),
        "mtime": lambda: (b("get -p get/small.bin out/m.bin", "put -p put/small.bin up/m.bin"),
                          t.got("out/m.bin", mtime=True), t.put("up/m.bin", mtime=True)),
        "huge": lambda: (b("reget get/huge.bin huge.bin"), t.huge()),
        "non-ascii": lambda: (b("get get/tree/%s/%s out/n.txt" % (CAFE, NIHON)), t.non_ascii(t.L("out/n.txt"))),
        "link-loop": lambda: (b("get -r loop out/loop"), t.loop()),
    }


def scp_cells(port, t):
    def scp(*args, ok_codes=(0,)):
        return sh(SSH_AUTH + ["scp"] + sftp_interop.SSH_OPTS + ["-P", str(port)] + list(args), cwd=t.l,
                  ok_codes=ok_codes)

    def scp_tolerant(t, *args):
        try:
            scp(*args)
        except CellFailure as e:
            check("not a regular file" in str(e) and "denied" not in str(e), str(e))
    remote = lambda p: "%s@127.0.0.1:%s" % (sftp_interop.USER, p)  # noqa: E731
    return {
        "list": None,
        "get": lambda: (scp(remote("get/small.bin"), "out/small.bin"), t.got()),
        "put": lambda: (scp("put/small.bin", remote("up/small.bin")), t.put()),
        "rget": lambda: (scp("-rp", remote("get/tree"), "out/tree"), t.rgot(mtime=True)),
        "rput": lambda: (scp("-rp", "put/tree", remote("rput/tree")), t.rput(mtime=True)),
        "resume": None, "rename-over": None, "delete": None, "mkdir": None,
        "mtime": lambda: (scp("-p", remote("get/small.bin"), "out/m.bin"), scp("-p", "put/small.bin", remote("up/m.bin")),
                          t.got("out/m.bin", mtime=True), t.put("up/m.bin", mtime=True)),
        "huge": None,
        "non-ascii": lambda: (scp(remote("get/tree/%s/%s" % (CAFE, NIHON)), "out/n.txt"), t.non_ascii(t.L("out/n.txt"))),
        # scp reports each link it cannot copy as a file and goes on.
        "link-loop": lambda: (scp_tolerant(t, "-r", remote("loop"), "out/loop"), t.loop()),
    }


def rclone_env(kind, port):
    obscured = sh(["rclone", "obscure", ftp_interop.PASSWORD if kind == "ftp" else sftp_interop.PASSWORD]).strip()
    user = ftp_interop.USER if kind == "ftp" else sftp_interop.USER
    env = dict(os.environ, RCLONE_CONFIG="/dev/null")
    remote = ":%s,host=127.0.0.1,port=%d,user=%s,pass=%s:" % (kind, port, user, obscured)
    return env, remote


def rclone_cells(kind, port, t):
    env, rem = rclone_env(kind, port)
    flags = ["--retries", "1", "--low-level-retries", "1", "--contimeout", "20s", "--timeout", "30s"]
    if kind == "sftp":
        flags += ["--sftp-disable-hashcheck", "--sftp-shell-type", "none"]
    rc = lambda *a, **kw: sh(["rclone"] + list(a) + flags, env=env, **kw)  # noqa: E731
    return {
        "list": lambda: check("small.bin" in rc("lsf", rem + "get"), "list"),
        "get": lambda: (rc("copyto", rem + "get/small.bin", t.L("out/small.bin")), t.got(mtime=True)),
        "put": lambda: (rc("copyto", t.L("put/small.bin"), rem + "up/small.bin"), t.put(mtime=True)),
        "rget": lambda: (rc("copy", rem + "get/tree", t.L("out/tree")), t.rgot(mtime=True)),
        "rput": lambda: (rc("copy", t.L("put/tree"), rem + "rput/tree"), t.rput(mtime=True)),
        "resume": None,
        "rename-over": lambda: (rc("moveto", rem + "over/src.bin", rem + "over/dst.bin"), t.renamed(True)),
        "delete": lambda: (rc("deletefile", rem + "del/victim.bin"), t.deleted()),
        "mkdir": lambda: (rc("mkdir", rem + "made/deeper"), t.made("made/deeper")),
        "mtime": lambda: (rc("copyto", t.L("put/small.bin"), rem + "up/m.bin"), t.put("up/m.bin", mtime=True),
                          check(" ".join(rc("lsl", rem + "up/m.bin").split()[1:3]).startswith(
                                time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(OLD_PUT))), "lsl time")),
        "huge": lambda: (open(t.L("huge.bin"), "ab").write(rc("cat", "--offset", str(FOUR_GIB),
                                                               rem + "get/huge.bin", raw=True)), t.huge()),
        "non-ascii": lambda: (rc("copyto", rem + "get/tree/%s/%s" % (CAFE, NIHON), t.L("out/n.txt")),
                              t.non_ascii(t.L("out/n.txt"))),
        # rclone's SFTP backend follows links unless told to skip them, whatever the server.
        "link-loop": lambda: (rclone_loop(rc, kind, rem, t), t.loop()),
    }


def rclone_loop(rc, kind, rem, t):
    """rclone's SFTP backend follows links unless told to skip them, whatever the server; over
    FTP it takes links for files and reports the ones it cannot fetch, as it does with any server."""
    if kind == "sftp":
        return rc("copy", rem + "loop", t.L("out/loop"), "--sftp-skip-links", timeout=60)
    try:
        rc("copy", rem + "loop", t.L("out/loop"), timeout=60)
    except CellFailure as e:
        errors = [l for l in str(e).splitlines() if "ERROR :" in l and "Attempt" not in l]
        check(errors and all(l.split("ERROR : ")[1].startswith(("up:", "dangling:")) for l in errors), str(e))


def ssh2_sftp_cells(port, t, node_dir):
    js = node_client(node_dir, "ssh2-sftp-client", port)
    L, j = t.L, lambda p: '"%s"' % p  # noqa: E731
    return {
        "list": lambda: js('if (!(await c.list("/get")).some(f => f.name === "small.bin")) throw Error("list");'),
        "get": lambda: (js("await c.fastGet('/get/small.bin', %s);" % j(L("out/small.bin"))), t.got()),
        "put": lambda: (js("await c.put(%s, '/up/small.bin');" % j(L("put/small.bin"))), t.put()),
        "rget": lambda: (js("await c.downloadDir('/get/tree', %s);" % j(L("out/tree"))), t.rgot()),
        "rput": lambda: (js("await c.uploadDir(%s, '/rput/tree');" % j(L("put/tree"))), t.rput()),
        "resume": lambda: (js("await c.get('/get/part.bin', require('fs').createWriteStream(%s, {flags: 'a'}),"
                              " {readStreamOptions: {start: 100000}});" % j(L("part.bin"))), t.resumed_get()),
        "rename-over": lambda: (js("await c.posixRename('/over/src.bin', '/over/dst.bin');"), t.renamed(True)),
        "delete": lambda: (js("await c.delete('/del/victim.bin', true); await c.delete('/del/none.bin', true);"),
                           t.deleted()),
        "mkdir": lambda: (js("await c.mkdir('/made/deeper', true);"), t.made("made/deeper")),
        "mtime": None,
        "huge": lambda: (js("await c.get('/get/huge.bin', require('fs').createWriteStream(%s, {flags: 'a'}),"
                            " {readStreamOptions: {start: %d}});" % (j(L("huge.bin")), FOUR_GIB)), t.huge()),
        "non-ascii": lambda: (js("await c.fastGet(%s, %s);" % (j("/get/tree/%s/%s" % (CAFE, NIHON)), j(L("out/n.txt")))),
                              t.non_ascii(L("out/n.txt"))),
        # The link shows as a link ("l"), so a walk can pass it by instead of following it.
        "link-loop": lambda: (js("if ((await c.list('/loop')).find(e => e.name === 'up').type !== 'l') throw Error('up');"
                                 "await c.downloadDir('/loop', %s, {filter: (p, d) => !/[/](up|dangling)$/.test(p)});"
                                 % j(L("out/loop"))), t.loop()),
    }


def ssh2_sftp_root_base(port, node_dir):
    """Paths given with a doubled leading separator, as clients joining onto a base "/" send them."""
    node_client(node_dir, "ssh2-sftp-client", port)(
        'if (!(await c.exists("//get/small.bin"))) throw Error("//get/small.bin not found"); await c.list("//get");')


def paramiko_cells(port, t):
    import paramiko

    class P:
        def __enter__(self):
            self.t = paramiko.Transport(("127.0.0.1", port))
            self.t.connect(username=sftp_interop.USER, password=sftp_interop.PASSWORD)
            return paramiko.SFTPClient.from_transport(self.t)

        def __exit__(self, *a):
            self.t.close()

    def go(fn):
        with P() as s:
            return fn(s)

    def resume(s):
        with s.open("/get/part.bin", "r") as rf, open(t.L("part.bin"), "ab") as f:
            rf.seek(100_000)
            f.write(rf.read())

    def huge(s):
        with s.open("/get/huge.bin", "r") as rf, open(t.L("huge.bin"), "ab") as f:
            rf.seek(FOUR_GIB)
            f.write(rf.read())

    def mtime(s):
        s.get("/get/small.bin", t.L("out/m.bin"))
        st = s.stat("/get/small.bin")
        os.utime(t.L("out/m.bin"), (st.st_atime, st.st_mtime))
        s.put(t.L("put/small.bin"), "/up/m.bin")
        s.utime("/up/m.bin", (OLD_PUT, OLD_PUT))

    return {
        "list": lambda: check("small.bin" in go(lambda s: s.listdir("/get")), "list"),
        "get": lambda: (go(lambda s: s.get("/get/small.bin", t.L("out/small.bin"))), t.got()),
        "put": lambda: (go(lambda s: s.put(t.L("put/small.bin"), "/up/small.bin")), t.put()),
        "rget": None, "rput": None,
        "resume": lambda: (go(resume), t.resumed_get()),
        "rename-over": lambda: (go(lambda s: s.posix_rename("/over/src.bin", "/over/dst.bin")), t.renamed(True)),
        "delete": lambda: (go(lambda s: s.remove("/del/victim.bin")), t.deleted()),
        "mkdir": lambda: (go(lambda s: s.mkdir("/made")), t.made()),
        "mtime": lambda: (go(mtime), t.got("out/m.bin", mtime=True), t.put("up/m.bin", mtime=True)),
        "huge": lambda: (go(huge), t.huge()),
        "non-ascii": lambda: (go(lambda s: s.get("/get/tree/%s/%s" % (CAFE, NIHON), t.L("out/n.txt"))),
                              t.non_ascii(t.L("out/n.txt"))),
        "link-loop": lambda: check(go(lambda s: s.lstat("/loop/up").st_mode & 0o170000 == 0o120000), "up is a link"),
    }


class Sshfs:
    def __init__(self, port, t):
        self.mnt = t.L("mnt")
        os.mkdir(self.mnt)
        if not os.path.exists("/dev/fuse"):
            raise NA("FUSE is not usable here: no /dev/fuse")
        try:
            p = subprocess.run(["sshfs", "-p", str(port), "-o", "password_stdin,StrictHostKeyChecking=no,"
                                "UserKnownHostsFile=/dev/null,PubkeyAuthentication=no,ConnectTimeout=10",
                                sftp_interop.USER + "@127.0.0.1:/", self.mnt], input=sftp_interop.PASSWORD.encode(),
                               capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            raise NA("FUSE is not usable here: sshfs did not mount within 60 s")
        if p.returncode != 0:
            err = p.stderr.decode(errors="replace").strip()
            # libfuse's own complaints (no device, not permitted in a container) mean no FUSE;
            # anything else is a failed connection to the server.
            if err.startswith("fuse:") or "/dev/fuse" in err:
                raise NA("FUSE is not usable here: " + err[-200:])
            raise CellFailure("sshfs could not mount: " + err[-400:])

    def close(self):
        subprocess.run(["fusermount", "-u", self.mnt], capture_output=True, timeout=30)


def sshfs_walk(src, dst):
    """Copies what a walk that does not follow links finds; the links must show as links."""
    check(os.path.islink(os.path.join(src, "up")), "up is not a link")
    for top, dirs, files in os.walk(src):
        os.makedirs(os.path.join(dst, os.path.relpath(top, src)), exist_ok=True)
        for f in files:
            if not os.path.islink(os.path.join(top, f)):
                shutil.copy(os.path.join(top, f), os.path.join(dst, os.path.relpath(top, src), f))


def sshfs_cells(fs, t):
    M = lambda p: os.path.join(fs.mnt, p)  # noqa: E731

    def huge():
        with open(M("get/huge.bin"), "rb") as src, open(t.L("huge.bin"), "ab") as dst:
            src.seek(FOUR_GIB)
            dst.write(src.read())

    def resume():
        with open(M("get/part.bin"), "rb") as src, open(t.L("part.bin"), "ab") as dst:
            src.seek(100_000)
            dst.write(src.read())

    return {
        "list": lambda: check("small.bin" in os.listdir(M("get")), "list"),
        "get": lambda: (shutil.copy2(M("get/small.bin"), t.L("out/small.bin")), t.got(mtime=True)),
        "put": lambda: (shutil.copy2(t.L("put/small.bin"), M("up/small.bin")), t.put(mtime=True)),
        "rget": lambda: (shutil.copytree(M("get/tree"), t.L("out/tree")), t.rgot(mtime=True)),
        "rput": lambda: (shutil.copytree(t.L("put/tree"), M("rput/tree")), t.rput(mtime=True)),
        "resume": lambda: (resume(), t.resumed_get()),
        "rename-over": lambda: (os.rename(M("over/src.bin"), M("over/dst.bin")), t.renamed(True)),
        "delete": lambda: (os.remove(M("del/victim.bin")), t.deleted()),
        "mkdir": lambda: (os.makedirs(M("made/deeper")), t.made("made/deeper")),
        "mtime": lambda: (os.utime(M("up"), (OLD_PUT, OLD_PUT)),
                          check(int(os.stat(t.R("up")).st_mtime) == OLD_PUT, "utime of a folder")),
        "huge": lambda: (huge(), t.huge()),
        "non-ascii": lambda: (shutil.copy(M("get/tree/%s/%s" % (CAFE, NIHON)), t.L("out/n.txt")),
                              t.non_ascii(t.L("out/n.txt"))),
        "link-loop": lambda: (sshfs_walk(M("loop"), t.L("out/loop")), t.loop()),
    }


# ---- the run ----------------------------------------------------------------------------

# aioftp is not packaged by Debian, and PyPI cannot be reached from the test machines: it
# has no row here.
FTP_CLIENTS = {"curl", "lftp-ftp", "wget", "ncftp", "basic-ftp", "rclone-ftp", "ftplib", "perl-netftp"}
TOOLS = {"curl": "curl", "lftp-ftp": "lftp", "lftp-sftp": "lftp", "wget": "wget", "ncftp": "ncftpget",
         "basic-ftp": "node", "ssh2-sftp-client": "node", "rclone-ftp": "rclone", "rclone-sftp": "rclone",
         "openssh-sftp": "sftp", "scp": "scp", "sshfs": "sshfs", "paramiko": "python3", "ftplib": "python3",
         "perl-netftp": "perl"}


def run_cells(cells, order):
    row = {}
    for name in order:
        fn = cells.get(name)
        if fn is None:
            row[name] = ("n/a", "")
            continue
        try:
            fn()
            row[name] = ("ok", "")
        except NA as e:
            row[name] = ("n/a", str(e))
        except (CellFailure, subprocess.TimeoutExpired, OSError, IOError) as e:
            row[name] = ("FAIL", "%s: %s" % (type(e).__name__, e))
        except Exception as e:  # a client library's own error is a failed cell too
            row[name] = ("FAIL", "%s: %s" % (type(e).__name__, e))
    return row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ftpd", required=True)
    ap.add_argument("--sshd", required=True)
    ap.add_argument("--client", required=True, choices=sorted(TOOLS))
    ap.add_argument("--node-dir", default="")
    ap.add_argument("--only", default="", help="comma-separated cells to run")
    a = ap.parse_args()
    if shutil.which(TOOLS[a.client]) is None:
        print("SKIP: %s is not installed" % TOOLS[a.client])
        return SKIP
    if a.client in ("basic-ftp", "ssh2-sftp-client") and not os.path.isdir(
            os.path.join(a.node_dir, "node_modules", a.client)):
        print("SKIP: the npm package %s is not installed in %s" % (a.client, a.node_dir))
        return SKIP
    order = [c for c in CELLS if not a.only or c in a.only.split(",")]
    top = tempfile.mkdtemp(prefix="quay-matrix-")
    local = os.path.join(top, "local")
    os.mkdir(local)
    server, extra, fs = None, {}, None
    try:
        if a.client in FTP_CLIENTS:
            root = os.path.join(top, "root")
            os.mkdir(root)
            server = ftp_interop.Server(a.ftpd, root)
        else:
            server = sftp_interop.Server(a.sshd, top)
            root = server.root
        t = Tree(root, local)
        port = server.port
        if a.client == "sshfs":
            try:
                fs = Sshfs(port, t)
            except NA as e:
                print("SKIP: sshfs: %s" % e)
                return SKIP
        cells = {
            "curl": lambda: curl_cells(port, t),
            "lftp-ftp": lambda: lftp_cells(t, port=port),
            "lftp-sftp": lambda: lftp_cells(t, sftp_port=port),
            "wget": lambda: wget_cells(port, t),
            "ncftp": lambda: ncftp_cells(port, t),
            "basic-ftp": lambda: basic_ftp_cells(port, t, a.node_dir),
            "rclone-ftp": lambda: rclone_cells("ftp", port, t),
            "ftplib": lambda: ftplib_cells(port, t),
            "perl-netftp": lambda: perl_netftp_cells(port, t),
            "rclone-sftp": lambda: rclone_cells("sftp", port, t),
            "openssh-sftp": lambda: openssh_sftp_cells(port, t),
            "scp": lambda: scp_cells(port, t),
            "ssh2-sftp-client": lambda: ssh2_sftp_cells(port, t, a.node_dir),
            "paramiko": lambda: paramiko_cells(port, t),
            "sshfs": lambda: sshfs_cells(fs, t),
        }[a.client]()
        if a.client == "lftp-ftp" and not a.only:
            cells["mirror --delete"] = lambda: lftp_mirror_delete(port, t)
            order.append("mirror --delete")
        if a.client == "ssh2-sftp-client" and not a.only:
            cells["base /"] = lambda: ssh2_sftp_root_base(port, a.node_dir)
            order.append("base /")
        row = run_cells(cells, order)
    finally:
        if fs:
            fs.close()
        stop_error = None
        if server:
            try:
                server.stop()
            except Exception as e:
                stop_error = str(e)
        shutil.rmtree(top, ignore_errors=True)
    width = max(len(c) for c in order)
    print("%-*s  %s" % (width, "client", a.client))
    for name in order:
        status, detail = row[name]
        print("%-*s  %-4s %s" % (width, name, status, detail))
    failed = [n for n in order if row[n][0] == "FAIL"]
    if stop_error:
        print("FAIL server: " + stop_error)
    print("%s: %d ok, %d failed, %d n/a" % (a.client, sum(row[n][0] == "ok" for n in order), len(failed),
                                            sum(row[n][0] == "n/a" for n in order)))
    return 1 if failed or stop_error else 0


if __name__ == "__main__":
    sys.exit(main())
