// A raw FTP client for the engine tests: sends lines, reads whole replies as text, and
// opens data connections, so the exact bytes on the wire can be checked.
#pragma once

#include "net/socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quay::ftp::test {

// One blocking control connection; buf_ keeps bytes received past the last returned line, so a
// reply that arrives in pieces or together with the next one is split correctly.
class FtpTestClient {
public:
    // `source`: the local address to connect from (empty: any).
    explicit FtpTestClient(std::uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = "")
        : sock_(net::ConnectFrom(source, 0, host, port,
                                 host.find(':') != std::string::npos ? net::IpVersion::v6 : net::IpVersion::v4, 5000)) {
    }

    int Fd() const { return sock_.Fd(); }
    void SendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a partial
        // send also counts as failure.
        if (::send(sock_.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("send failed");
        }
    }
    void Send(const std::string& line) { SendRaw(line + "\r\n"); }

    // One complete reply (all its lines, each ending in CR LF), or "" on timeout/close.
    std::string ReadReply(int timeout_ms = 5000) {
        std::string reply;
        for (;;) {
            std::string line = ReadLine(timeout_ms);
            // An empty line means timeout or close; whatever part of the reply was read is
            // returned as it stands.
            if (line.empty()) return reply;
            reply += line;
            // A reply ends at a line with a digit first and a space fourth: at once for a single
            // line, or when that line repeats the first line's code. In "214-The following
            // SITE...\r\n214     CHMOD...", the second line starts with "214 ", so it ends the
            // reply; " EPRT" inside FEAT does not, as it starts with a space.
            if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ' &&
                (reply.size() == line.size() || reply.compare(0, 3, line, 0, 3) == 0)) {
                return reply;
            }
        }
    }
    std::string Cmd(const std::string& line) {
        Send(line);
        return ReadReply();
    }
    // True when nothing arrives within timeout_ms.
    bool Silent(int timeout_ms) {
        // Bytes already buffered but not yet returned count as not silent.
        if (!buf_.empty()) return false;
        pollfd p{sock_.Fd(), POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) == 0;
    }
    // True when the server has closed the connection (within timeout_ms).
    bool Closed(int timeout_ms = 3000) {
        pollfd p{sock_.Fd(), POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char c;
        // Peeking one byte leaves any pending data unread; recv gives 0 on an orderly close and a
        // negative value on error, and both count as closed.
        return ::recv(sock_.Fd(), &c, 1, MSG_PEEK) <= 0;
    }
    void Login(const std::string& user = "u", const std::string& pass = "p") {
        Cmd("USER " + user);
        const std::string r = Cmd("PASS " + pass);
        if (r.rfind("230 ", 0) != 0) throw std::runtime_error("login failed: " + r);
    }
    // PASV, then connect to the announced port.
    net::Socket Passive() {
        const std::string r = Cmd("PASV");
        const auto open = r.find('(');
        int h1, h2, h3, h4, p1, p2;
        if (open == std::string::npos ||
            std::sscanf(r.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
            throw std::runtime_error("bad PASV reply: " + r);
        }
        return net::ConnectFrom("", 0, "127.0.0.1", static_cast<std::uint16_t>(p1 * 256 + p2), net::IpVersion::v4,
                                5000);
    }
    // Blocks until the peer closes the data connection or recv fails, so the server must close its
    // side to end a transfer.
    static std::string ReadAll(net::Socket& s) {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(s.Fd(), buf, sizeof buf, 0);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    static void WriteAll(net::Socket& s, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // send may take only part of the buffer, so the loop resumes at the offset it reached.
            const ssize_t n = ::send(s.Fd(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("data send failed");
            done += static_cast<std::size_t>(n);
        }
    }

private:
    std::string ReadLine(int timeout_ms) {
        // The deadline is fixed once, so the whole line must arrive within timeout_ms however many
        // recv calls it takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto nl = buf_.find("\r\n");
            if (nl != std::string::npos) {
                // The returned line keeps its CR LF, which ReadReply adds to the reply text as it
                // is.
                std::string line = buf_.substr(0, nl + 2);
                buf_.erase(0, nl + 2);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{sock_.Fd(), POLLIN, 0};
            // The remaining time is checked before poll, since a negative timeout would make poll
            // wait without limit; on timeout, any partial line stays in buf_.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char tmp[4096];
            const ssize_t n = ::recv(sock_.Fd(), tmp, sizeof tmp, 0);
            if (n <= 0) return {};
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }

    net::Socket sock_;
    std::string buf_;
};

}  // namespace quay::ftp::test
