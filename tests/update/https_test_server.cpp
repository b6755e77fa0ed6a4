// Test CA, server certificate for 127.0.0.1 and the Python HTTPS server process.
#include "https_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/process.h"
#include "update/update_info.h"

namespace quay::update::testing {
namespace {

// Spawns args[0] with the remaining arguments, sends stdout and stderr to /dev/null and waits up
// to 60 s; it throws on a failed spawn or any non-zero status, and the message uses args[1], so at
// least two arguments are expected.
void Run(const std::vector<std::string>& args) {
    platform::SpawnRequest req;
    req.program = args[0];
    req.args.assign(args.begin() + 1, args.end());
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    req.stdout_fd = req.stderr_fd = null_fd;
    auto r = platform::Spawn(req);
    ::close(null_fd);
    if (r.pid < 0) throw std::runtime_error(r.message);
    auto status = platform::WaitProcess(r.pid, 60000);
    // An empty wait result counts as a failure, just like a non-zero exit status.
    if (!status || *status != 0) throw std::runtime_error("failed: " + args[0] + " " + args[1]);
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quay-update-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place, so tmpl ends up holding the name of the folder it created.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights are added back first, so a test that took them away does not stop remove_all;
    // errors are collected in ec and ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Steps run in order: temporary folder, test CA, server key and request, server certificate signed
// by the CA, an unrelated second CA, the CA path exported in kTestCaVariable, then the Python
// server and its port.
HttpsTestServer::HttpsTestServer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quay-https-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    root_ = dir_ + "/root";
    std::filesystem::create_directory(root_);
    const std::string openssl = "/usr/bin/openssl";
    const std::string ca_key = dir_ + "/ca.key", ca = dir_ + "/ca.pem";
    const std::string key = dir_ + "/server.key", csr = dir_ + "/server.csr", cert = dir_ + "/server.pem",
                      ext = dir_ + "/server.ext";
    Run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Quay Test CA"});
    Run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
         csr, "-subj", "/CN=127.0.0.1"});
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    Run({openssl, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days",
         "2", "-extfile", ext});
    other_ca_ = dir_ + "/other-ca.pem";
    Run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir_ + "/other-ca.key", "-out", other_ca_, "-days", "2", "-subj", "/CN=Quay Other CA"});
    ::setenv(kTestCaVariable, ca.c_str(), 1);

    // The write end becomes the child's stdout and is closed in the parent, so a read returns
    // end-of-file once the child exits.
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
    platform::SpawnRequest req;
    req.program = "/usr/bin/python3";
    req.args = {std::string(QUAY_TEST_SOURCE_DIR) + "/https_server.py", root_, cert, key};
    req.stdout_fd = out[1];
    auto r = platform::Spawn(req);
    ::close(out[1]);
    if (r.pid < 0) {
        ::close(out[0]);
        throw std::runtime_error(r.message);
    }
    pid_ = r.pid;
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    // Reads one byte at a time until a newline, and stops early when poll waits 20 s with no data
    // or read returns end-of-file or an error.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1)
        line.push_back(c);
    ::close(out[0]);
    // atoi yields 0 for an empty or non-numeric line, which is reported as a failed start; for
    // example, "8443\n" gives port 8443.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the HTTPS test server did not start");
}

HttpsTestServer::~HttpsTestServer() {
    // The server is killed outright, then reaped with a wait of up to 5 s.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        platform::WaitProcess(pid_, 5000);
    }
    ::unsetenv(kTestCaVariable);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string HttpsTestServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// localhost is absent from the certificate, which names only the IP address.
std::string HttpsTestServer::UrlByWrongName(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

// Records whether the variable existed and its old value before setting it, or removing it when
// value is null.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

// Restores the old value, or removes the variable if it did not exist before.
ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Masking with 077 keeps the group and other bits: mode 0700 gives true, 0750 gives false, and a
// path stat cannot reach gives false.
bool PrivateToOwner(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

void HttpsTestServer::Put(const std::string& name, const std::string& content) const {
    // Opens in binary mode, so the served bytes match content exactly; any existing file is
    // overwritten.
    std::ofstream(root_ + "/" + name, std::ios::binary) << content;
}

}  // namespace quay::update::testing
