// An SSH client for tests, built from the server's own transport pieces (codec, key exchange
// primitives, host-key verification). It forces any algorithm name, including those no
// real client offers, and can send malformed input on purpose.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssh/host_key.h"
#include "ssh/kex_init.h"
#include "ssh/packet_codec.h"

namespace quay::ssh::test {

struct ClientOffer {
    std::string kex = "curve25519-sha256";
    std::string host_key = "rsa-sha2-256,rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp256,ssh-ed25519,ssh-dss";
    std::string cipher = "aes128-ctr";
    std::string mac = "hmac-sha2-256";
    std::string compression = "none";
    std::uint32_t gex_min = 1024, gex_n = 2048, gex_max = 8192;
    // Sends SSH_MSG_IGNORE right after its KEXINIT, inside the exchange.
    bool ignore_in_kex = false;
};

class TestClient {
public:
    explicit TestClient(std::uint16_t port);

    // Sends raw bytes (an identification line, junk, a hand-made packet).
    void SendRaw(const std::string& bytes);
    // The server's identification line, without its line end.
    std::string ReadLine();
    // True when the server closed the connection within the time given.
    bool WaitClosed(std::chrono::milliseconds within = std::chrono::milliseconds(3000));

    // Identification exchange and a full key exchange; verifies the host key signature.
    void Connect(const ClientOffer& offer = {}, const std::string& version = "SSH-2.0-QuayTest_1.0");
    void Identify(const std::string& version = "SSH-2.0-QuayTest_1.0");
    void KeyExchange(const ClientOffer& offer);
    // A re-exchange: sends KEXINIT (unless the server's was already received) and finishes it,
    // passing through non-kex packets to `other`.
    void ReKeyExchange(const ClientOffer& offer, std::vector<std::vector<std::uint8_t>>* other = nullptr,
                       std::optional<std::vector<std::uint8_t>> server_kexinit = std::nullopt);

    void Send(const std::vector<std::uint8_t>& payload);
    // The next packet (IGNORE included); throws on time-out or close.
    std::vector<std::uint8_t> Receive(std::chrono::milliseconds within = std::chrono::milliseconds(5000));

    // Service request + password login; returns the message number that answered the login.
    std::uint8_t LoginPassword(const std::string& user, const std::string& password);
    void RequestUserAuthService();
    // A signed public-key login (no query first); returns the answering message number.
    std::uint8_t LoginPublicKey(const std::string& user, const SshKey& key);
    // Switches on delayed compression in both directions (after USERAUTH_SUCCESS).
    void StartDelayedCompression();

    const NegotiatedAlgorithms& Negotiated() const { return names_; }
    const std::vector<std::uint8_t>& SessionId() const { return session_id_; }
    const std::string& ServerVersion() const { return server_version_; }
    const KexInit& ServerKexInit() const { return server_kexinit_; }
    const std::vector<std::uint8_t>& HostKeyBlob() const { return host_key_blob_; }
    bool StrictKex() const { return strict_; }
    PacketEncoder& Encoder() { return encoder_; }
    asio::ip::tcp::socket& Socket() { return socket_; }

private:
    void ReadMore(std::chrono::steady_clock::time_point deadline);
    void RunKex(const ClientOffer& offer, const std::vector<std::uint8_t>& client_kexinit,
                const std::vector<std::uint8_t>& server_kexinit, std::vector<std::vector<std::uint8_t>>* other);
    std::vector<std::uint8_t> ReceiveKex(std::vector<std::vector<std::uint8_t>>* other);
    std::vector<std::uint8_t> MakeKexInit(const ClientOffer& offer) const;

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::vector<std::uint8_t> raw_;
    PacketEncoder encoder_;
    PacketDecoder decoder_;
    std::string version_, server_version_;
    KexInit server_kexinit_;
    NegotiatedAlgorithms names_;
    std::vector<std::uint8_t> session_id_;
    std::vector<std::uint8_t> host_key_blob_;
    bool strict_ = false;
    bool logged_in_ = false;  // delayed compression runs
};

}  // namespace quay::ssh::test
