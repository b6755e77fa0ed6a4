// A running engine with the file handlers over a fresh temporary root, one account
// ("u"/"p"), and the product's settings apart from shorter delays.
#pragma once

#include "ftp/server.h"
#include "ftp/vfs/file_handlers.h"
#include "tests/ftp/ftp_test_client.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

namespace quay::ftp::test {

namespace fs = std::filesystem;

// Each instance makes its own folder under the system temporary directory, named from two
// random_device draws, and deletes it with everything in it when destroyed; remove_all is given an
// error_code, so a failed cleanup does not throw out of the destructor.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("quay-ftp-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// The parent folders are created first, so a nested path such as root_dir / "d" / "f.txt" works in
// one call.
inline void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One command line and the exact reply it must get.
struct ReplyRow {
    const char* line;
    const char* reply;
};

// N is deduced from the array, so a table of any length can be passed; EXPECT rather than ASSERT
// lets every row run after a mismatch, and the command line is streamed into each failure message.
template <std::size_t N>
void ExpectReplies(FtpTestClient& c, const ReplyRow (&rows)[N]) {
    for (const auto& [line, reply] : rows) EXPECT_EQ(c.Cmd(line), reply) << line;
}

class FtpServerTest : public ::testing::Test {
protected:
    // Subclasses may change the server's settings before Start().
    void Start(std::uint16_t pasv_min = 61100, std::uint16_t pasv_max = 61199,
               std::size_t max_connections = limits::kFtpMaxConnections) {
        // Bindings, limits and handlers must all be in place before SetActive(true), which starts
        // the server with them.
        root_dir = tmp.Path() / "root";
        fs::create_directories(root_dir);
        // Port 0 lets the system pick a free port; the chosen one is read back once the server is
        // active.
        server.Bindings.push_back({"127.0.0.1", 0, net::IpVersion::v4});
        server.MaxConnections = max_connections;
        server.FTPSecurityOptions.InvalidPassDelay = 20;
        server.SetPASVBoundPortMin(pasv_min);
        server.SetPASVBoundPortMax(pasv_max);
        vfs::FileHandlerSettings s;
        s.RootDirectory = root_dir.string();
        s.DiagLogFolder = (tmp.Path() / "logs").string();
        s.Authenticate = [](const std::string& u, const std::string& p) { return u == "u" && p == "p"; };
        // The server may log from its own threads while the test reads the log, hence the mutex
        // around every push_back.
        s.LogFTP = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(log_mutex);
            log.push_back(line);
        };
        handlers = std::make_unique<vfs::FTPFileHandlers>(s);
        handlers->Attach(server);
        server.SetActive(true);
        port = server.ListeningEndpoints().front().port;
    }
    // The server is stopped before any member is destroyed; tmp is declared first, so it is
    // destroyed last, after the server and handlers.
    void TearDown() override { server.SetActive(false); }

    // A connected client past the greeting.
    std::unique_ptr<FtpTestClient> Connect() {
        auto c = std::make_unique<FtpTestClient>(port);
        EXPECT_EQ(c->ReadReply(), "220 Quay FTP Server ready.\r\n");
        return c;
    }
    std::unique_ptr<FtpTestClient> LoggedIn() {
        auto c = Connect();
        // Login throws unless PASS gets a 230 reply, so a test using LoggedIn stops at once when
        // login fails.
        c->Login();
        return c;
    }

    TempDir tmp;
    fs::path root_dir;
    TFTPServer server;
    std::unique_ptr<vfs::FTPFileHandlers> handlers;
    std::uint16_t port = 0;
    std::mutex log_mutex;
    std::vector<std::string> log;
};

}  // namespace quay::ftp::test
