// Fuzzes the service request and user-authentication parser: the input's packets are framed
// (without keys, as after a key exchange with "none") and served to a connection over a
// socket pair, with the refusal pause set to zero.
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <cstdint>
#include <vector>

#include "crypto/random.h"
#include "net/wire.h"
#include "ssh/ssh_error.h"
#include "ssh/transport.h"
#include "ssh/userauth.h"

using namespace quay;
using namespace quay::ssh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole framed stream is written to the socket pair before anything reads the other end,
    // so large inputs are skipped.
    if (size > 16384) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    PacketEncoder encoder([](std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); });
    std::vector<std::uint8_t> wire;
    // Each packet is a 2-byte big-endian length followed by its payload, clamped to what remains.
    // For example, 00 05 followed by only 3 bytes gives a 3-byte packet; a single trailing byte is
    // ignored.
    for (std::size_t off = 0; off + 2 <= size;) {
        const std::size_t n = std::min<std::size_t>((data[off] << 8) | data[off + 1], size - off - 2);
        const auto packet = encoder.Encode(data + off + 2, n);
        wire.insert(wire.end(), packet.begin(), packet.end());
        off += 2 + n;
    }
    if (!wire.empty() && ::write(fds[1], wire.data(), wire.size()) < 0) {
    }
    ::shutdown(fds[1], SHUT_WR);

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    TSshConnectionParameters params;
    params.Authentications = SetOf(atPassword) | SetOf(atPublicKey) | SetOf(atKeyboardInteractive);
    params.Banner = "banner";
    // With no pause after a refusal and a one-second timeout, a single run stays short.
    params.AuthFailureDelayMs = 0;
    params.TimeoutSeconds = 1;
    // Only user "alice" with this password succeeds, so the accepted path can be reached as well
    // as the refusals.
    params.CheckUserPass = [](TSSHClientInfo& info, const std::string& pw, bool accept) {
        return accept && info.User == "alice" && pw == "secret";
    };
    params.CheckUserKey = [](TSSHClientInfo&, const SshKey&, bool accept) { return accept; };
    TSSHClientInfo info;
    info.Version = "SSH-2.0-fuzz";
    auto connection = std::make_shared<TSsh2ServerConnection>(std::move(socket), params, info);
    try {
        RunServiceRequest(*connection);
        RunUserAuthentication(*connection);
    } catch (const EEngineError&) {
    }
    // The connection owns fds[0] through its socket, so it is destroyed first; fds[1] is then
    // closed here.
    connection.reset();
    ::close(fds[1]);
    return 0;
}
