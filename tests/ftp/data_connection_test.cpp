// Every transfer command in every data-port mode, with the data connection that opens, is
// refused, never comes, or is reset half-way: one final reply each time, and the session
// goes on.
#include "tests/ftp/ftp_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace quay::ftp::test {
namespace {

enum class Mode { kPasv, kEpsv, kPort, kEprt };
enum class Outcome { kOpens, kRefused, kNeverComes, kReset };

struct Verb {
    const char* line;
    bool upload;
    const char* preliminary;  // the code of the 1xx reply
};

const Verb kVerbs[] = {
    {"LIST big", false, "125"},     {"NLST big", false, "125"},   {"MLSD big", false, "125"},
    {"RETR big.bin", false, "150"}, {"STOR up.bin", true, "150"}, {"APPE up.bin", true, "150"},
    {"STOU", true, "150"},
};
const Mode kModes[] = {Mode::kPasv, Mode::kEpsv, Mode::kPort, Mode::kEprt};
const Outcome kOutcomes[] = {Outcome::kOpens, Outcome::kRefused, Outcome::kNeverComes, Outcome::kReset};

const char* Name(Mode m) {
    static const char* const names[] = {"PASV", "EPSV", "PORT", "EPRT"};
    return names[static_cast<int>(m)];
}
const char* Name(Outcome o) {
    static const char* const names[] = {"opens", "refused", "never comes", "reset half-way"};
    return names[static_cast<int>(o)];
}

// Listings large enough that the server is still sending when the client resets (the
// client's receive buffer is small, the server's send buffer at most a few MiB): about
// 7 MiB and more in every style.
constexpr std::size_t kEntries = 30000;
const std::string kLongName(240, 'n');

// A TCP socket; with `small`, its receive buffer is small, so the peer cannot hand it a
// whole transfer before it resets.
int NewSocket(bool small) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    if (small) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

sockaddr_in Loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

net::Socket DataConnect(std::uint16_t port, bool small, const char* source = nullptr) {
    net::Socket s(NewSocket(small));
    if (source) {
        const sockaddr_in local = Loopback(0, source);
        ::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    const sockaddr_in to = Loopback(port);
    if (::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        throw std::runtime_error("connect failed");
    }
    return s;
}

net::Socket Listen(int backlog, bool small) {
    net::Socket s(NewSocket(small));
    const sockaddr_in a = Loopback(0);
    ::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::listen(s.Fd(), backlog);
    return s;
}

void Reset(net::Socket& s) {
    linger l{1, 0};
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    s.Close();
}

class DataConnectionTest : public FtpServerTest {
protected:
    std::atomic<std::size_t> entries_{0};  // of the made-up listing

    void SetUp() override {
        // Short waits, so the connections that never come fail quickly.
        server.PassiveAcceptTimeoutMs = 300;
        server.ActiveConnectTimeoutMs = 300;
        Start();
        // The listing is made up rather than read from disk: large and quick.
        server.OnListDirectory = [this](TFTPServerContext&, const std::string&, TFTPListOutput& out, const std::string&,
                                        const std::string&) {
            for (std::size_t i = 0; i < entries_; ++i) {
                auto& item = out.Add();
                item.FileName = kLongName + std::to_string(i);
                item.Size = static_cast<std::int64_t>(i);
            }
        };
        WriteFile(root_dir / "big.bin", "");
        fs::resize_file(root_dir / "big.bin", 16u << 20);
        WriteFile(root_dir / "up.bin", "");
    }

    // Runs one case on a fresh session; returns its replies, one per line of the result.
    std::string RunCase(const Verb& verb, Mode mode, Outcome outcome) {
        auto c = LoggedIn();
        const bool passive = mode == Mode::kPasv || mode == Mode::kEpsv;
        std::uint16_t passive_port = 0;
        net::Socket listener, filler, data;
        const bool small = outcome == Outcome::kReset;
        if (passive) {
            const std::string r = c->Cmd(mode == Mode::kPasv ? "PASV" : "EPSV");
            int h1, h2, h3, h4, p1, p2;
            if (mode == Mode::kPasv &&
                std::sscanf(r.c_str() + r.find('('), "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                passive_port = static_cast<std::uint16_t>(p1 * 256 + p2);
            } else if (mode == Mode::kEpsv && r.find("|||") != std::string::npos) {
                passive_port = static_cast<std::uint16_t>(std::stoi(r.substr(r.find("|||") + 3)));
            } else {
                return "bad passive reply: " + r;
            }
            // The client connects before it sends the command, as most clients do.
            if (outcome == Outcome::kOpens || outcome == Outcome::kReset) data = DataConnect(passive_port, small);
            // A connection from another address is refused by the server; the client's own never comes.
            if (outcome == Outcome::kRefused) data = DataConnect(passive_port, false, "127.0.0.2");
        } else {
            listener = Listen(outcome == Outcome::kNeverComes ? 0 : 1, small);
            const std::uint16_t target = net::LocalEndpoint(listener.Fd()).port;
            // Refused: nothing listens on the port. Never comes: the listen queue is full,
            // so the server's connection attempt gets no answer at all.
            if (outcome == Outcome::kRefused) listener.Close();
            if (outcome == Outcome::kNeverComes) filler = DataConnect(target, false);
            const std::string p = std::to_string(target);
            const std::string r =
                mode == Mode::kPort
                    ? c->Cmd("PORT 127,0,0,1," + std::to_string(target / 256) + "," + std::to_string(target % 256))
                    : c->Cmd("EPRT |1|127.0.0.1|" + p + "|");
            if (r.rfind("200 ", 0) != 0) return "bad data-port reply: " + r;
        }
        std::string replies = c->Cmd(verb.line);
        if (replies.rfind(verb.preliminary, 0) != 0) return replies;
        if (!passive && (outcome == Outcome::kOpens || outcome == Outcome::kReset)) {
            if (!net::WaitReadable(listener.Fd(), 5000)) return replies + "no active connection\r\n";
            data = net::Accept(listener);
        }
        std::size_t moved = 0;
        if (outcome == Outcome::kOpens && verb.upload) {
            FtpTestClient::WriteAll(data, std::string(100000, 'u'));
            moved = 100000;
            data.Close();
        } else if (outcome == Outcome::kOpens) {
            moved = FtpTestClient::ReadAll(data).size();
        } else if (outcome == Outcome::kReset) {
            if (verb.upload) {
                FtpTestClient::WriteAll(data, std::string(1 << 20, 'u'));
            } else {
                char buf[65536];
                ssize_t n = ::recv(data.Fd(), buf, sizeof buf, MSG_WAITALL);
                moved = n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            Reset(data);
        }
        replies += c->ReadReply(10000);
        if (outcome == Outcome::kOpens && moved == 0) replies += "nothing moved\r\n";
        // Exactly one final reply: the next command's reply is its own.
        replies += c->Cmd("NOOP");
        return replies;
    }
};

TEST_F(DataConnectionTest, EveryCommandEveryModeEveryFate) {
    for (const Verb& verb : kVerbs) {
        for (Mode mode : kModes) {
            for (Outcome outcome : kOutcomes) {
                entries_ = outcome == Outcome::kReset ? kEntries : 50;
                const std::string got = RunCase(verb, mode, outcome);
                const char* final_code = outcome == Outcome::kOpens   ? "226 "
                                         : outcome == Outcome::kReset ? "426 "
                                                                      : "425 ";
                // Preliminary reply, final reply, NOOP's reply: three lines, nothing more.
                std::vector<std::string> lines;
                for (std::size_t at = 0; at < got.size();) {
                    const auto end = got.find("\r\n", at);
                    lines.push_back(got.substr(at, end - at));
                    at = end == std::string::npos ? got.size() : end + 2;
                }
                const std::string what = std::string(verb.line) + " / " + Name(mode) + " / " + Name(outcome);
                ASSERT_EQ(lines.size(), 3u) << what << "\n" << got;
                EXPECT_EQ(lines[0].substr(0, 3), verb.preliminary) << what << "\n" << got;
                EXPECT_EQ(lines[1].substr(0, 4), final_code) << what << "\n" << got;
                EXPECT_EQ(lines[2], "200 NOOP Command successful.") << what << "\n" << got;
            }
        }
    }
    EXPECT_TRUE(server.Active());
}

}  // namespace
}  // namespace quay::ftp::test
