// A loopback HTTPS server for the update client's tests and benchmark: a test CA made
// with the openssl command, a Python file server, and the client pointed at the CA. A
// Windows test program reaches the server that wine_https_driver.py started for it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace quay::update::testing {

class HttpsTestServer {
public:
    // Starts the server; throws std::runtime_error when it cannot.
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // https://127.0.0.1:PORT + path (https://localhost:PORT on Windows)
    std::string Url(const std::string& path) const;
    // The same server under a name its certificate does not carry.
    std::string UrlByWrongName(const std::string& path) const;
    // A CA of its own that did not issue the server's certificate.
    const std::string& OtherCa() const { return other_ca_; }
    // Folder whose files the server serves.
    const std::string& Root() const { return root_; }
    // Writes a file to serve at "/" + name.
    void Put(const std::string& name, const std::string& content) const;

private:
    std::string dir_, root_, other_ca_;
    int pid_ = -1;
    int port_ = 0;
};

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (or, with nullptr, removes) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when nobody but the owner (and the system) may read or change the file or folder.
bool PrivateToOwner(const std::string& path);

}  // namespace quay::update::testing
