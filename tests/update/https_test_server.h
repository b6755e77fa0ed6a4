// A loopback HTTPS server for the update client's tests and benchmark: a test CA made
// with the openssl command, a Python file server, and the client pointed at the CA.
#pragma once

#include <string>

namespace quay::update::testing {

class HttpsTestServer {
public:
    // Starts the server; throws std::runtime_error when it cannot.
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // https://127.0.0.1:PORT + path
    std::string Url(const std::string& path) const;
    // Folder whose files the server serves.
    const std::string& Root() const { return root_; }
    // Writes a file to serve at "/" + name.
    void Put(const std::string& name, const std::string& content) const;

private:
    std::string dir_, root_;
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

}  // namespace quay::update::testing
