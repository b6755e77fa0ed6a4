#!/usr/bin/env python3
"""Checks the include rules of the engines:

1. Inside ssh/ and ftp/ a file includes only files of its own layer or of a lower one (the
   tables below, lowest first). A file that is in no layer is an error, so that a new file
   gets its place on purpose.
2. Operating-system headers (the system calls behind them) are included only in platform/,
   net/posix/ and the engines' posix/ folders (and their win32/ twins).
3. The server without its window (app/core/) includes no Qt header and nothing of app/
   outside itself, so that the headless program links no Qt.

Usage: check_layers.py SOURCE_ROOT. Prints each violation; exits 1 when there is one."""
import os
import re
import sys

# Layers of each engine, lowest first. A file's layer is found by its name without the
# extension and without a platform suffix (_posix, _win32).
LAYERS = {
    "ssh": [
        ("base", {"ssh_error", "ssh_messages", "ssh_algorithms", "socket_wait", "channel_stream"}),
        ("transport", {"identification", "compression", "packet_aead", "packet_codec", "packet_crypto",
                       "host_key", "kex_init", "kex_methods", "key_exchanger", "client_info",
                       "connection_service", "transport", "userauth"}),
        ("server", {"ssh_server"}),
        ("connection", {"channel", "channel_relay", "connection", "connection_relays"}),
        ("sftp", {"sftp_types", "sftp_attrs", "sftp_paths", "sftp_server", "sftp_local", "sftp_default_ops", "sftp_handler"}),
        # The one place that joins the connection layer, the server and the SFTP subsystem.
        ("assembly", {"connection_factory"}),
    ],
    "ftp": [
        ("base", {"reply", "text_codec", "stream", "control_io", "listing", "path_resolve", "data_io"}),
        ("session", {"command_table", "context"}),
        ("engine", {"server", "routines", "commands", "data_port", "help_site", "transfer"}),
        ("vfs-base", {"vfs/diag_log", "vfs/path_mapping", "vfs/file_stream"}),
        ("vfs", {"vfs/file_handlers"}),
    ],
}

# Headers that expose operating-system calls. Standard C and C++ headers are not listed.
SYSTEM_HEADER = re.compile(
    r"^(unistd\.h|fcntl\.h|poll\.h|dirent\.h|netdb\.h|signal\.h|csignal|spawn\.h|pthread\.h|fnmatch\.h|"
    r"termios\.h|pwd\.h|grp\.h|dlfcn\.h|sys/.*|netinet/.*|arpa/.*|linux/.*|"
    r"windows\.h|winsock2\.h|ws2tcpip\.h|mswsock\.h|io\.h|shlobj\.h|winhttp\.h)$",
    re.IGNORECASE)

# Files that still make system calls outside a platform folder; the Windows port moves them
# behind platform/. The check fails once such a file is clean, so that it leaves this list.
SYSTEM_CALLS_PENDING = set()

# Folders that never include Qt, and the one part of app/ each may include (None: none).
QT_FREE = {"app/core": "app/core/"}
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/.*)?$|^qt[a-z]*/")

# Folders whose sources are checked for operating-system headers.
ENGINE_FOLDERS = ["ftp", "ssh", "net", "store", "crypto", "update", "app/core"]
PLATFORM_FOLDERS = {"posix", "win32"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def sources(root, folder):
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for f in sorted(files):
            if f.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def includes(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def unit(engine, rel):
    """The layer key of an engine file: 'vfs/file_stream' for ftp/vfs/posix/file_stream_posix.cpp."""
    parts = rel.split("/")[1:]
    parts = [p for p in parts if p not in PLATFORM_FOLDERS]
    stem = "/".join(parts).rsplit(".", 1)[0]
    for suffix in ("_posix", "_win32"):
        if stem.endswith(suffix):
            stem = stem[: -len(suffix)]
    return stem


def rank_of(engine, key):
    for i, (_, members) in enumerate(LAYERS[engine]):
        if key in members:
            return i
    return None


def check(root):
    problems = []
    for engine in LAYERS:
        for rel in sources(root, engine):
            me = rank_of(engine, unit(engine, rel))
            if me is None:
                problems.append("%s: in no layer of %s/ (add it to scripts/check_layers.py)" % (rel, engine))
                continue
            for number, kind, target in includes(root, rel):
                if kind != '"' or not target.startswith(engine + "/"):
                    continue
                other = rank_of(engine, unit(engine, target))
                if other is None:
                    continue  # reported for the file itself
                if other > me:
                    problems.append("%s:%d: %s layer includes %s of the higher %s layer" % (
                        rel, number, LAYERS[engine][me][0], target, LAYERS[engine][other][0]))
    for folder in ENGINE_FOLDERS:
        for rel in sources(root, folder):
            if PLATFORM_FOLDERS.intersection(rel.split("/")[:-1]):
                continue
            found = [(number, target) for number, kind, target in includes(root, rel)
                     if kind == "<" and SYSTEM_HEADER.match(target)]
            if rel in SYSTEM_CALLS_PENDING:
                if not found:
                    problems.append("%s: no system header left: remove it from SYSTEM_CALLS_PENDING" % rel)
                continue
            for number, target in found:
                problems.append("%s:%d: system header <%s> outside a posix/ or win32/ folder" % (rel, number, target))
    for folder, own in QT_FREE.items():
        for rel in sources(root, folder):
            for number, kind, target in includes(root, rel):
                if kind == "<" and QT_HEADER.match(target):
                    problems.append("%s:%d: Qt header <%s> in %s/, which links no Qt" % (rel, number, target, folder))
                elif kind == '"' and target.startswith("app/") and not target.startswith(own):
                    problems.append("%s:%d: %s/ includes the window's %s" % (rel, number, folder, target))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
