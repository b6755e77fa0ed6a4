// The connection layer driven through a fake transport link: channel opening and its
// refusals, requests, flow control that follows consumption, SFTP hand-over, commands and
// forwarding with a permissive configuration, and shutdown with busy channels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "net/wire.h"
#include "platform/limits.h"
#include "sftp_test_client.h"
#include "ssh/connection_factory.h"

namespace quay::ssh {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the connection layer sends, and lets a test wait for it.
class FakeLink : public ISSHTransportLink {
public:
    // Each outgoing payload is queued whole and every waiter is woken. Next and NextOf then take
    // payloads in the order the connection layer sent them.
    void SendPayload(std::vector<std::uint8_t> payload) override {
        std::lock_guard g(m_);
        sent_.push_back(std::move(payload));
        cv_.notify_all();
    }
    // Tests flip in_kex to make the channel behave as if a key exchange were running. The atomic
    // lets a test thread set it while the channel reads it.
    bool InKeyExchange() const override { return in_kex; }
    void Disconnect(std::uint32_t, const std::string&) override {}

    // The next payload sent, or empty after `wait` without one.
    Bytes Next(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        std::unique_lock g(m_);
        // The predicate form handles spurious wake-ups. A time-out with nothing queued returns an
        // empty vector, which callers treat as "nothing was sent".
        if (!cv_.wait_for(g, wait, [&] { return !sent_.empty(); })) return {};
        Bytes b = std::move(sent_.front());
        sent_.pop_front();
        return b;
    }
    // The next payload of the given message number, skipping others (window adjusts).
    Bytes NextOf(std::uint8_t type, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        // The deadline is fixed once, so skipping unwanted messages never stretches the total wait
        // past `wait`.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            // Once the deadline has passed, the remaining duration is zero or negative, so Next
            // only checks the queue and returns at once.
            Bytes b = Next(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            // Payloads of other types are dropped here, not put back. A later Next will not see a
            // window adjust that NextOf skipped.
            if (b.empty() || b[0] == type) return b;
        }
    }
    std::atomic<bool> in_kex{false};

private:
    std::mutex m_;  // guards sent_
    std::condition_variable cv_;
    std::deque<Bytes> sent_;
};

// Builds a client with local and remote forwarding, shell and SFTP all allowed. Tests clear single
// flags from this to check refusals.
SSHConnectionClient Permissive(const std::string& home = "/tmp") {
    SSHConnectionClient c;
    c.User = "tester";
    c.HomePath = home;
    c.AllowLocalForwarding = c.AllowRemoteForwarding = c.AllowShell = c.AllowSFTP = true;
    return c;
}

class ChannelTest : public ::testing::Test {
protected:
    FakeLink link;
    TSFTPServer sftp;
    test::TempDir home;
    std::vector<std::string> client_errors;
    std::vector<std::string> channel_errors;
    std::unique_ptr<SSHConnectionLayer> conn;

    void Make(SSHConnectionClient client, SSHConnectionOptions options = {}) {
        if (!options.Sftp) options.Sftp = MakeSftpSubsystem(sftp, client);
        SSHConnectionEvents ev;
        ev.OnClientError = [this](const std::string& e) { client_errors.push_back(e); };
        ev.OnChannelError = [this](TSSHChannelInfo&, const std::string& e) { channel_errors.push_back(e); };
        conn = std::make_unique<SSHConnectionLayer>(link, std::move(client), options, std::move(ev));
    }
    // Home is the test's temporary directory, so SFTP paths such as "/big" resolve inside it.
    void SetUp() override { Make(Permissive(home.Path())); }
    void TearDown() override {
        // Channels left open by a test, including running commands, are shut down before the
        // fixture's members go away.
        if (conn) conn->ConnectionClosed();
    }

    // The writer's bytes reach the layer as one whole inbound payload, as if the transport had
    // already decrypted and framed them.
    void Deliver(const net::WireWriter& w) { conn->HandlePayload(w.Data().data(), w.Size()); }
    // Opens a session with client id `sender`; returns the server's channel id (0 if refused).
    std::uint32_t OpenSession(std::uint32_t sender = 7, std::uint32_t window = 1 << 20,
                              std::uint32_t max_packet = 32768) {
        net::WireWriter w;
        // 90 is CHANNEL_OPEN. The client's channel id, its initial window and its maximum packet
        // size follow the type string.
        w.U8(90).String("session").U32(sender).U32(window).U32(max_packet);
        Deliver(w);
        const Bytes r = link.Next();
        // Any reply other than 91, the open confirmation, counts as a refusal. So do silence and a
        // failure message.
        if (r.empty() || r[0] != 91) return 0;
        net::WireReader in(r.data() + 1, r.size() - 1);
        // The confirmation starts with the recipient, which echoes `sender`. The server's own
        // channel id comes second, and that is the value returned.
        in.U32();
        return in.U32();
    }
    void Request(std::uint32_t id, const std::string& name, bool want_reply,
                 const std::function<void(net::WireWriter&)>& fields = {}) {
        net::WireWriter w;
        // 98 is CHANNEL_REQUEST. The optional callback appends the fields that are specific to the
        // request name.
        w.U8(98).U32(id).String(name).Bool(want_reply);
        if (fields) fields(w);
        Deliver(w);
    }
    void Data(std::uint32_t id, const Bytes& data) {
        net::WireWriter w;
        // The data goes as an SSH string, so it carries a four-byte length before the bytes.
        w.U8(94).U32(id).String(data);
        Deliver(w);
    }
    // Data bytes of the next CHANNEL_DATA.
    Bytes NextData() {
        // Window adjusts and any other messages before the next data message are skipped.
        const Bytes r = link.NextOf(94);
        if (r.empty()) return {};
        net::WireReader in(r.data() + 1, r.size() - 1);
        in.U32();
        return in.Bytes();
    }
};

TEST_F(ChannelTest, OpenConfirmsSessionsAndRefusesOthers) {
    net::WireWriter w;
    w.U8(90).String("session").U32(7).U32(100).U32(200);
    Deliver(w);
    // The confirmation shows the server's first channel id as 1. The server advertises its own
    // window of 0x100000 (1 MiB) and maximum packet of 0x20000, independent of the client's 100
    // and 200.
    EXPECT_EQ(link.Next(), (Bytes{91, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0x10, 0, 0, 0, 2, 0, 0}));
    const struct {
        const char* type;
        std::uint32_t max_packet;
        std::uint8_t reason;
    } refused[] = {{"x11", 100, 3}, {"forwarded-tcpip", 100, 1}, {"session", 0, 1}};
    for (const auto& [type, max_packet, reason] : refused) {
        net::WireWriter o;
        o.U8(90).String(type).U32(9).U32(100).U32(max_packet);
        Deliver(o);
        // A failure carries the client's id 9 and the reason code, then two empty strings: the
        // description and the language tag.
        EXPECT_EQ(link.Next(), (Bytes{92, 0, 0, 0, 9, 0, 0, 0, reason, 0, 0, 0, 0, 0, 0, 0, 0})) << type;
    }
    // Nine more sessions fit; the eleventh channel is a resource shortage.
    for (int i = 0; i < 9; ++i) EXPECT_NE(OpenSession(10 + i), 0u);
    // Ids 1 to 10 are now open, which is the limit. The refused opens above took no ids.
    EXPECT_EQ(OpenSession(30), 0u);
    // identifiers are not reused after a close
    net::WireWriter c;
    // 97 is CHANNEL_CLOSE, addressed to the server's id 1 from the first open.
    c.U8(97).U32(1);
    Deliver(c);
    // The server answers with its own close, addressed to the client's id 7.
    EXPECT_EQ(link.Next(), (Bytes{97, 0, 0, 0, 7}));
    // The close freed a slot, but the new channel gets id 11, not the freed 1. This also shows
    // that the refused opens consumed no ids.
    EXPECT_EQ(OpenSession(31), 11u);
}

TEST_F(ChannelTest, DirectTcpipNeedsPermission) {
    // Replacing `conn` gives a layer whose client lacks local forwarding. Its home is the default
    // "/tmp".
    Make([] {
        auto c = Permissive();
        c.AllowLocalForwarding = false;
        return c;
    }());
    net::WireWriter o;
    // direct-tcpip carries the host and port to connect to, then the originator's address and
    // port.
    o.U8(90).String("direct-tcpip").U32(9).U32(100).U32(100).String("127.0.0.1").U32(1).String("x").U32(1);
    Deliver(o);
    // Reason 1, prohibited: the permission check refuses before any connection to port 1 is tried.
    EXPECT_EQ(link.Next(), (Bytes{92, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ChannelTest, RequestsAndTheirReplies) {
    const std::uint32_t id = OpenSession();
    // An unknown request name with a reply wanted still gets success (99), and no client error is
    // recorded.
    Request(id, "keepalive@example.org", true);
    EXPECT_EQ(link.Next(), (Bytes{99, 0, 0, 0, 7}));
    // exit-status sent by the client is refused with 100, again without an error entry.
    Request(id, "exit-status", true, [](net::WireWriter& w) { w.U32(3); });
    EXPECT_EQ(link.Next(), (Bytes{100, 0, 0, 0, 7}));
    Request(id, "subsystem", true, [](net::WireWriter& w) { w.String("ftp"); });
    EXPECT_EQ(link.Next(), (Bytes{100, 0, 0, 0, 7}));
    Request(id, "x11-req", true);
    EXPECT_EQ(link.Next(), (Bytes{100, 0, 0, 0, 7}));
    // Only the unsupported subsystem and x11-req are reported to OnClientError, in the order they
    // arrived.
    EXPECT_EQ(client_errors, (std::vector<std::string>{"Unsupported session type: subsystem : ftp",
                                                       "Unsupported session type: x11-req"}));
    // The channel is still usable: SFTP starts on it, and a second subsystem closes it.
    Request(id, "SUBSYSTEM", true, [](net::WireWriter& w) { w.String("sftp"); });
    EXPECT_EQ(link.Next(), (Bytes{99, 0, 0, 0, 7}));
    Request(id, "subsystem", true, [](net::WireWriter& w) { w.String("sftp"); });
    // A second subsystem on a channel that already runs SFTP is refused, and the server then
    // closes the channel.
    EXPECT_EQ(link.Next(), (Bytes{100, 0, 0, 0, 7}));
    EXPECT_EQ(link.Next(), (Bytes{97, 0, 0, 0, 7}));

    net::WireWriter g;
    // 80 is GLOBAL_REQUEST. An unknown name with a reply wanted gets the single-byte 82, request
    // failure.
    g.U8(80).String("no-more-sessions@example.org").Bool(true);
    Deliver(g);
    EXPECT_EQ(link.Next(), (Bytes{82}));
}

TEST_F(ChannelTest, PermissionsAndTheShellSwitch) {
    const struct {
        bool shell_switch, allow_shell, allow_sftp;
        const char* request;
        const char* error;
        bool closes;
    } cases[] = {
        {false, true, true, "exec", "Unsupported request type: exec", false},
        {false, true, true, "env", "Unsupported request type: env", false},
        {true, false, true, "shell", "Opening channel is administratively prohibited", true},
        {true, false, true, "pty-req", "Opening channel is administratively prohibited", true},
        {true, true, false, "subsystem", "Opening channel is administratively prohibited", true},
    };
    // With the shell switch off, exec and env are unsupported but the channel stays open. With the
    // switch on, a request the client is not allowed to make is prohibited and the channel closes.
    for (const auto& c : cases) {
        auto client = Permissive(home.Path());
        client.AllowShell = c.allow_shell;
        client.AllowSFTP = c.allow_sftp;
        SSHConnectionOptions opt;
        opt.ShellEnabled = c.shell_switch;
        // `client_errors` belongs to the fixture and keeps growing across cases, so it is cleared
        // before each case.
        client_errors.clear();
        // Every case shares `link`. Each case reads all the replies it causes, so nothing left
        // over reaches the next case.
        Make(client, opt);
        const std::uint32_t id = OpenSession();
        Request(id, c.request, true, [&](net::WireWriter& w) {
            // Only subsystem and exec get an argument: "sftp" and the command "true". The other
            // requests go without fields.
            if (std::string(c.request) == "subsystem") w.String("sftp");
            if (std::string(c.request) == "exec") w.String("true");
        });
        EXPECT_EQ(link.Next(), (Bytes{100, 0, 0, 0, 7})) << c.request;
        if (c.closes) {
            EXPECT_EQ(link.Next(), (Bytes{97, 0, 0, 0, 7})) << c.request;
        }
        EXPECT_EQ(client_errors, std::vector<std::string>{c.error}) << c.request;
        // The layer built by this case is closed before the next Make replaces it.
        conn->ConnectionClosed();
    }
}

TEST_F(ChannelTest, SftpOverAChannelAndExitStatusOnEof) {
    const std::uint32_t id = OpenSession();
    Request(id, "subsystem", true, [](net::WireWriter& w) { w.String("sftp"); });
    ASSERT_EQ(link.Next(), (Bytes{99, 0, 0, 0, 7}));
    // An SFTP INIT: length 5, type 1, version 2.
    Data(id, {0, 0, 0, 5, 1, 0, 0, 0, 2});
    // The VERSION reply (type 2) carries version 2, the same version the client sent.
    EXPECT_EQ(NextData(), (Bytes{0, 0, 0, 5, 2, 0, 0, 0, 2}));
    net::WireWriter eof;
    eof.U8(96).U32(id);
    Deliver(eof);
    net::WireWriter exit_status;
    // After the client's EOF the server reports exit status 0, without wanting a reply, and then
    // closes. The test checks that order.
    exit_status.U8(98).U32(7).String("exit-status").Bool(false).U32(0);
    EXPECT_EQ(link.Next(), exit_status.Data());
    EXPECT_EQ(link.Next(), (Bytes{97, 0, 0, 0, 7}));
}

TEST_F(ChannelTest, WindowIsReturnedOnlyForConsumedBytes) {
    // The channel is built directly on the fake link with a 500 ms time-out. No connection layer
    // takes part.
    TSsh2Channel ch(link, 1, ckSession, std::chrono::milliseconds(500));
    ch.Open(5, 0, 100);
    const Bytes full(limits::kChannelWindow, 'x');
    // Exactly kChannelWindow bytes fill the server's receive window.
    ASSERT_TRUE(ch.OnData(full.data(), full.size()));
    EXPECT_FALSE(ch.OnData(full.data(), 1)) << "past the window";
    // Data that is only received, never read, sends no window adjust.
    EXPECT_TRUE(link.Next(std::chrono::milliseconds(50)).empty()) << "nothing consumed, nothing returned";
    Bytes buf(600000);
    link.in_kex = true;
    // Reading 600000 bytes consumes them. With in_kex set, the adjust they earn must wait.
    ASSERT_EQ(ch.ReadFully(buf.data(), buf.size()), buf.size());
    EXPECT_TRUE(link.Next(std::chrono::milliseconds(50)).empty()) << "deferred during a key exchange";
    link.in_kex = false;
    // KeyExchangeDone releases the held-back adjust. It returns exactly the 600000 bytes consumed,
    // no more.
    ch.KeyExchangeDone();
    net::WireWriter adjust;
    adjust.U8(93).U32(5).U32(600000);
    EXPECT_EQ(link.Next(), adjust.Data());
    // The reopened window admits exactly 600000 more bytes and refuses the next one.
    EXPECT_TRUE(ch.OnData(full.data(), 600000));
    EXPECT_FALSE(ch.OnData(full.data(), 1));
}

// A WRITE longer than the largest message is read past (more than the window, so the window
// must keep reopening) and refused with the largest length; the session goes on.
TEST_F(ChannelTest, WriteLongerThanTheWindowIsReadPastAndRefused) {
    const std::uint32_t id = OpenSession();
    Request(id, "subsystem", true, [](net::WireWriter& w) { w.String("sftp"); });
    link.Next();
    // INIT asks for version 3. The VERSION reply is read and discarded on the next line.
    Data(id, {0, 0, 0, 5, 1, 0, 0, 0, 3});
    NextData();
    // OPEN then one WRITE of 2 MB: more than the window, sent as the window allows.
    net::WireWriter open;
    // The length is written as 0 for now. Type 3 is OPEN with request id 1, and the pflags 0x2|0x8
    // ask for write and create. The attribute flags are 0.
    open.U32(0).U8(3).U32(1).String("/big").U32(0x2 | 0x8).U32(0);
    // Only the low byte of the length is patched. That is enough because the OPEN message is
    // shorter than 256 bytes.
    open.Data()[3] = static_cast<std::uint8_t>(open.Size() - 4);
    Data(id, open.Data());
    const Bytes handle_reply = NextData();
    ASSERT_EQ(handle_reply[4], 102);
    // The handle is taken as the reply's last eight bytes, so this relies on an eight-byte handle.
    const Bytes handle(handle_reply.end() - 8, handle_reply.end());
    const std::size_t payload = 2000000;
    net::WireWriter msg;
    // The length counts type (1), id (4), handle string (4+8), offset (8), data length (4) and the
    // payload.
    msg.U32(static_cast<std::uint32_t>(1 + 4 + 4 + 8 + 8 + 4 + payload))
        .U8(6)
        .U32(2)
        .String(handle)
        .U64(0)
        .U32(static_cast<std::uint32_t>(payload));
    msg.Data().resize(msg.Size() + payload, 'q');
    // The client's window already paid for INIT and OPEN.
    std::uint64_t window = limits::kChannelWindow - 9 - open.Size();
    std::size_t sent = 0;
    while (sent < msg.Size()) {
        // The client may not send while its view of the window is zero. It waits for a
        // WINDOW_ADJUST (93) and adds the granted count.
        if (window == 0) {
            const Bytes adj = link.NextOf(93);
            ASSERT_FALSE(adj.empty()) << "no window returned after " << sent;
            net::WireReader in(adj.data() + 1, adj.size() - 1);
            in.U32();
            window += in.U32();
            continue;
        }
        // Each piece is capped by the 32768-byte maximum packet given in OpenSession, the
        // remaining window and the bytes still to send.
        const std::size_t n = std::min<std::size_t>({32768, window, msg.Size() - sent});
        Data(id, Bytes(msg.Data().begin() + sent, msg.Data().begin() + sent + n));
        sent += n;
        window -= n;
    }
    const Bytes status = NextData();
    // The status code sits in bytes 9 to 12: after the length (4), the type (1) and the id (4).
    // Byte 12 is its low byte, and 4 means failure.
    ASSERT_GE(status.size(), 13u);
    EXPECT_EQ(status[4], 101);
    EXPECT_EQ(status[12], 4) << "an overlong WRITE was not refused";
    // The error text must name 262144, the largest length allowed.
    EXPECT_NE(std::string(status.begin(), status.end()).find("262144"), std::string::npos);
    // The OPEN created the file, but none of the refused WRITE's bytes reached it.
    EXPECT_EQ(std::filesystem::file_size(home.Path() + "/big"), 0u);
    // The next request is read from the right place.
    Data(id, {0, 0, 0, 9, 16, 0, 0, 0, 3, 0, 0, 0, 0});
    EXPECT_EQ(NextData()[4], 104);
}

// The read time-out is one of silence: bytes that keep trickling in are waited for however
// long the whole takes; a stop is noticed one time-out after the last byte.
TEST_F(ChannelTest, ReadTimesOutOnSilenceNotOnTheWholeRead) {
    TSsh2Channel ch(link, 1, ckSession, std::chrono::milliseconds(300));
    ch.Open(5, 1 << 20, 32768);
    // Bytes arrive 100 ms apart, well inside the 300 ms time-out, for about a second in all.
    std::thread feeder([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::uint8_t b = static_cast<std::uint8_t>(i);
            ch.OnData(&b, 1);
        }
    });
    // The buffer asks for 12 bytes but only 10 ever come, so the read can only end through
    // silence.
    Bytes buf(12);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ch.ReadFully(buf.data(), buf.size()), 10u);
    // The wait is about 10 × 100 ms of trickle plus 300 ms of silence. 1250 ms leaves some slack
    // and is still far past one time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1250));
    feeder.join();
}

TEST_F(ChannelTest, SendingWaitsForWindowThenTimesOut) {
    TSsh2Channel ch(link, 1, ckSession, std::chrono::milliseconds(300));
    // The client window is 10 bytes and the maximum packet is 4.
    ch.Open(5, 10, 4);
    // Of the 14 bytes, 10 fit the window and the adjustment of 2 admits 2 more. The last 2 never
    // get window, so WriteAll gives up after 300 ms.
    const Bytes data(14, 'd');
    std::thread adjust([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ch.OnWindowAdjust(2);
    });
    EXPECT_FALSE(ch.WriteAll(data.data(), data.size()));
    adjust.join();
    EXPECT_EQ(ch.LastError(), "Timeout expired, session has not responded");
    // packets cut to the client's maximum and window: 4+4+2, then 2 after the adjustment
    for (std::size_t n : {4u, 4u, 2u, 2u}) EXPECT_EQ(link.Next().size(), 9 + n);
    // windows are clamped at 2^32-1
    ch.OnWindowAdjust(0xFFFFFFFFu);
    // The second adjustment pushes the sum past 32 bits.
    ch.OnWindowAdjust(0xFFFFFFFFu);
    EXPECT_TRUE(ch.WriteAll(data.data(), 1));
}

TEST_F(ChannelTest, ExecRunsShAndReportsItsExitStatus) {
    const std::uint32_t id = OpenSession();
    Request(id, "env", true, [](net::WireWriter& w) { w.String("QUAY_T").String("v1"); });
    EXPECT_EQ(link.Next(), (Bytes{99, 0, 0, 0, 7}));
    // The command reads one line from the channel, echoes the variable and that line, then exits
    // with 3.
    Request(id, "exec", true, [](net::WireWriter& w) { w.String("read x; echo \"$QUAY_T $x\"; exit 3"); });
    EXPECT_EQ(link.Next(), (Bytes{99, 0, 0, 0, 7}));
    Data(id, {'i', 'n', '\n'});
    EXPECT_EQ(NextData(), (Bytes{'v', '1', ' ', 'i', 'n', '\n'}));
    // The command's output comes before EOF (96). EOF comes before exit-status 3, and that comes
    // before the close.
    EXPECT_EQ(link.NextOf(96), (Bytes{96, 0, 0, 0, 7}));
    net::WireWriter exit_status;
    exit_status.U8(98).U32(7).String("exit-status").Bool(false).U32(3);
    EXPECT_EQ(link.Next(), exit_status.Data());
    EXPECT_EQ(link.Next(), (Bytes{97, 0, 0, 0, 7}));
    EXPECT_EQ(getenv("QUAY_T"), nullptr) << "the server's own environment is untouched";
}

// The client's end of input leaves a command running; the channel's close then stops it
// at once instead of waiting for the command to end on its own.
TEST_F(ChannelTest, ClosingACommandsChannelStopsTheCommand) {
    const std::uint32_t id = OpenSession();
    // The shell prints its pid, then exec puts sleep in its place under the same pid. That is the
    // process later probed with kill.
    Request(id, "exec", true, [](net::WireWriter& w) { w.String("echo $$; exec sleep 30"); });
    EXPECT_EQ(link.Next(), (Bytes{99, 0, 0, 0, 7}));
    const Bytes out = NextData();
    // stol reads the leading digits and stops at the newline echo adds.
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(out.begin(), out.end())));
    ASSERT_GT(pid, 0);
    net::WireWriter eof;
    eof.U8(96).U32(id);
    Deliver(eof);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Signal 0 only checks that the process exists. It sends nothing.
    ASSERT_EQ(kill(pid, 0), 0) << "the command outlives the end of its input";
    net::WireWriter close;
    close.U8(97).U32(id);
    Deliver(close);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The close has up to five seconds to end the command, far less than its 30-second sleep.
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(kill(pid, 0), 0) << "the command still runs after its channel closed";
}

// A loopback listener that echoes what it gets.
class EchoServer {
public:
    EchoServer() {
        // Binding to port 0 with loopback lets the kernel pick a free port. getsockname then reads
        // back which one.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(fd_, 1);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        // Only one connection is accepted. Its bytes are echoed until the peer closes or recv
        // fails.
        thread_ = std::thread([this] {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // The accepted socket is published so the destructor can shut it down and end the recv
            // loop.
            conn_ = c;
            char buf[256];
            ssize_t n;
            while ((n = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, n, MSG_NOSIGNAL);
            close(c);
        });
    }
    ~EchoServer() {
        // Both sockets are shut down so the thread leaves accept or recv and the join can return.
        shutdown(fd_, SHUT_RDWR);
        if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::uint16_t port = 0;

private:
    int fd_;
    // Atomic because the echo thread writes it and the destructor reads it on another thread.
    std::atomic<int> conn_{-1};
    std::thread thread_;
};

TEST_F(ChannelTest, DirectTcpipRelaysOrFailsToConnect) {
    // The socket is bound to a kernel-chosen port and then closed. Nothing listens there, so
    // connecting fails.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::uint16_t closed_port = ntohs(sa.sin_port);
    close(probe);

    net::WireWriter o;
    o.U8(90)
        .String("direct-tcpip")
        .U32(9)
        .U32(1 << 20)
        .U32(32768)
        .String("127.0.0.1")
        .U32(closed_port)
        .String("o")
        .U32(1);
    Deliver(o);
    // Reason 2 means the connection failed: the layer tried the port and was turned away.
    EXPECT_EQ(link.Next(), (Bytes{92, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));

    EchoServer echo;
    net::WireWriter o2;
    o2.U8(90)
        .String("direct-tcpip")
        .U32(9)
        .U32(1 << 20)
        .U32(32768)
        .String("127.0.0.1")
        .U32(echo.port)
        .String("o")
        .U32(1);
    Deliver(o2);
    const Bytes conf = link.Next();
    ASSERT_EQ(conf[0], 91);
    // Only the low byte of the server's id is taken, which holds for the small ids a fresh layer
    // hands out.
    const std::uint32_t id = conf[8];
    Data(id, {'p', 'i', 'n', 'g'});
    // The bytes go through the channel to the echo server and come back as channel data.
    EXPECT_EQ(NextData(), (Bytes{'p', 'i', 'n', 'g'}));
}

TEST_F(ChannelTest, TcpipForwardListensAndOpensForwardedChannels) {
    net::WireWriter g;
    // Port 0 asks the server to choose. The success reply (81) then carries the chosen port as a
    // four-byte number.
    g.U8(80).String("tcpip-forward").Bool(true).String("127.0.0.1").U32(0);
    Deliver(g);
    const Bytes ok = link.Next();
    ASSERT_EQ(ok.size(), 5u);
    ASSERT_EQ(ok[0], 81);
    // Bytes 3 and 4 are the low half of that number, which is enough for a port.
    const std::uint16_t port = static_cast<std::uint16_t>((ok[3] << 8) | ok[4]);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // A connection to the forwarded port makes the server open a forwarded-tcpip channel toward
    // the client. NextOf skips anything sent before it.
    const Bytes open = link.NextOf(90);
    ASSERT_FALSE(open.empty());
    net::WireReader in(open.data() + 1, open.size() - 1);
    EXPECT_EQ(in.String(), "forwarded-tcpip");
    const std::uint32_t id = in.U32();
    net::WireWriter conf;
    // The client confirms with its own id 44, a 1 MiB window and a 32768-byte maximum packet.
    conf.U8(91).U32(id).U32(44).U32(1 << 20).U32(32768);
    Deliver(conf);
    send(c, "hey", 3, MSG_NOSIGNAL);
    EXPECT_EQ(NextData(), (Bytes{'h', 'e', 'y'}));
    close(c);

    net::WireWriter cancel;
    cancel.U8(80).String("cancel-tcpip-forward").Bool(true).String("127.0.0.1").U32(port);
    Deliver(cancel);
    // A successful cancel is a bare 81, with no port.
    EXPECT_EQ(link.NextOf(81), (Bytes{81}));

    Make([] {
        auto cl = Permissive();
        cl.AllowRemoteForwarding = false;
        return cl;
    }());
    // The same tcpip-forward request goes to a layer whose client lacks remote forwarding, and
    // gets request failure (82).
    Deliver(g);
    EXPECT_EQ(link.NextOf(82), (Bytes{82}));
}

TEST_F(ChannelTest, ClosingTheConnectionEndsBusyChannelsPromptly) {
    const std::uint32_t sftp_id = OpenSession(7);
    // No replies are wanted, so nothing has to be read before the next open.
    Request(sftp_id, "subsystem", false, [](net::WireWriter& w) { w.String("sftp"); });
    Data(sftp_id, {0, 0, 0, 9, 1});  // half a message: the handler waits for the rest
    const std::uint32_t exec_id = OpenSession(8);
    Request(exec_id, "exec", false, [](net::WireWriter& w) { w.String("sleep 30"); });
    // This gives the command time to start and the SFTP handler time to begin waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    conn->ConnectionClosed();
    // Both channels would block for far longer on their own: the sleep for 30 seconds and the SFTP
    // handler until the rest of its message arrives.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quay::ssh
