#!/usr/bin/env python3
"""Compiles one include at a time with the include paths of probe targets that link a library,
and checks that a public header of a linked library compiles while an internal header (of that
library or of one not linked) is not found.

Usage: include_probe.py COMPILER SOURCE FLAGS_DIR. FLAGS_DIR holds <probe>.flags (one
include folder or definition per line, written by the build)."""
import os
import subprocess
import sys

# (probe, header, compiles). quay_probe_<probe> links: ftp -> quay::ftp, ssh -> quay::ssh,
# ssh_private -> quay::ssh with quay_test_private(ssh).
CASES = [
    ("ftp", "ftp/server.h", True),
    ("ftp", "platform/limits.h", True),         # public header of a library ftp links
    ("ftp", "ftp/data_io.h", False),            # internal to ftp itself
    ("ftp", "ssh/transport.h", False),          # internal to a library not linked
    ("ftp", "ssh/ssh_server.h", False),         # public, but ssh is not linked
    ("ftp", "tests/ftp/ftp_fixture.h", False),  # the test helpers are for tests
    ("ssh", "ssh/ssh_server.h", True),
    ("ssh", "net/wire.h", True),                # reached through net
    ("ssh", "ssh/transport.h", False),
    ("ssh", "store/item_codec.h", False),       # internal to a library ssh links
    ("ssh_private", "ssh/transport.h", True),
    ("ssh_private", "store/item_codec.h", False),
]


def flags(flags_dir, probe):
    out = []
    with open(os.path.join(flags_dir, probe + ".flags"), encoding="utf-8") as f:
        for line in f:
            kind, _, value = line.rstrip("\n").partition(" ")
            if value:
                out.append(("-I" if kind == "I" else "-D") + value)
    return out


def main():
    compiler, source, flags_dir = sys.argv[1:4]
    failures = []
    for probe, header, compiles in CASES:
        cmd = [compiler, "-std=c++20", "-fsyntax-only", *flags(flags_dir, probe),
               '-DQUAY_PROBE_HEADER="%s"' % header, source]
        run = subprocess.run(cmd, capture_output=True, text=True)
        not_found = run.returncode != 0 and header in run.stderr and (
            "No such file" in run.stderr or "file not found" in run.stderr)
        if compiles and run.returncode != 0:
            failures.append("%s: %s should compile:\n%s" % (probe, header, run.stderr))
        elif not compiles and not not_found:
            failures.append("%s: %s should not be found (exit %d):\n%s" % (
                probe, header, run.returncode, run.stderr))
        else:
            print("ok  %-12s %-26s %s" % (probe, header, "compiles" if compiles else "not found"))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
