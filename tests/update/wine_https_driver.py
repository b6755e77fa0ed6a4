#!/usr/bin/python3
"""Runs a Windows test program of the update client against https_server.py.

Usage: wine_https_driver.py EMULATOR... PROGRAM [ARGS...]
Makes a test CA, a server certificate for localhost and a second CA that issued nothing,
starts the server on a free loopback port and runs the program (under the emulator words
that come before it) with QUAY_TEST_HTTPS_PORT, QUAY_TEST_HTTPS_ROOT, QUAY_UPDATE_TEST_CA
and QUAY_TEST_OTHER_CA set, the paths in Windows form. Exits with the program's status.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name, subject):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(folder, name + ".key"), "-out", os.path.join(folder, name + ".pem"),
            "-days", "2", "-subj", subject)


def windows_path(path):
    # Wine shows the build machine's root as drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    command = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="quay-wine-https-") as folder:
        root = os.path.join(folder, "root")
        os.mkdir(root)
        make_ca(folder, "ca", "/CN=Quay Test CA")
        make_ca(folder, "other-ca", "/CN=Quay Other CA")
        key, csr, cert, ext = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem", "server.ext"))
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                "-out", csr, "-subj", "/CN=localhost")
        # Wine's WinHTTP matches DNS names only, not the IP addresses of a certificate.
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", csr, "-CA", os.path.join(folder, "ca.pem"), "-CAkey",
                os.path.join(folder, "ca.key"), "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "https_server.py"), root, cert, key],
                                  stdout=subprocess.PIPE)
        try:
            port = server.stdout.readline().decode().strip()
            if not port.isdigit():
                print("the HTTPS test server did not start", file=sys.stderr)
                return 1
            env = dict(os.environ,
                       QUAY_TEST_HTTPS_PORT=port,
                       QUAY_TEST_HTTPS_ROOT=windows_path(root),
                       QUAY_UPDATE_TEST_CA=windows_path(os.path.join(folder, "ca.pem")),
                       QUAY_TEST_OTHER_CA=windows_path(os.path.join(folder, "other-ca.pem")))
            return subprocess.run(command, env=env).returncode
        finally:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
