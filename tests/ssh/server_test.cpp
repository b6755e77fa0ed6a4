// Handshake, key exchange and authentication against a running TSSHServer, driven by the
// in-process test client; also the server's limits, events and activation rules.
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "net/wire.h"
#include "ssh/ssh_messages.h"
#include "ssh_test_fixture.h"
#include "store/host_key_items.h"

namespace quay::ssh::test {
namespace {

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

Bytes PasswordRequest(const std::string& user, const std::string& password, bool change = false,
                      const std::string& service = "ssh-connection") {
    net::WireWriter w;
    w.U8(SSH_MSG_USERAUTH_REQUEST).String(user).String(service).String("password").Bool(change).String(password);
    if (change) w.String("new-password");
    return w.Take();
}

Bytes NoneRequest(const std::string& user) {
    net::WireWriter w;
    w.U8(SSH_MSG_USERAUTH_REQUEST).String(user).String("ssh-connection").String("none");
    return w.Take();
}

Bytes PublicKeyRequest(TestClient& c, const std::string& user, const SshKey& key, bool sign) {
    const std::string alg = key.SignatureNames().front();
    net::WireWriter w;
    w.U8(SSH_MSG_USERAUTH_REQUEST).String(user).String("ssh-connection").String("publickey").Bool(sign);
    w.String(alg).String(key.PublicBlob());
    if (sign) {
        net::WireWriter data;
        data.String(c.SessionId()).U8(SSH_MSG_USERAUTH_REQUEST).String(user).String("ssh-connection");
        data.String("publickey").Bool(true).String(alg).String(key.PublicBlob());
        w.String(key.Sign(alg, data.Data().data(), data.Size()));
    }
    return w.Take();
}

std::string FailureList(const Bytes& p) {
    net::WireReader r(p);
    EXPECT_EQ(r.U8(), SSH_MSG_USERAUTH_FAILURE);
    return r.String();
}

// Names that no available real client can force are covered here, by the in-process client.
TEST_F(SshServerTest, InProcessClientOnlyAlgorithmsCompleteLogin) {
    server_->SetHMACs((1u << hmacCount) - 1);
    Start();
    struct Row {
        const char* cipher;
        const char* mac;
        const char* compression;
    };
    const Row rows[] = {
        {"aes256-ctr", "hmac-sha2-224", "none"},
        {"blowfish-ctr", "hmac-sha2-384", "none"},
        {"cast128-cbc", "hmac-sha2-224-etm@openssh.com", "zlib"},
        {"blowfish-cbc", "hmac-sha2-384-etm@openssh.com", "zlib@openssh.com"},
    };
    std::vector<std::unique_ptr<TestClient>> clients;  // sessions stay open for ClientInfos
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.cipher) + " " + row.mac + " " + row.compression);
        ClientOffer offer;
        offer.cipher = row.cipher;
        offer.mac = row.mac;
        offer.compression = row.compression;
        auto& c = clients.emplace_back(Ready(offer));
        EXPECT_EQ(c->Negotiated().mac_s2c, row.mac);
        EXPECT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        // A payload after login travels with the delayed compression on.
        net::WireWriter w;
        w.U8(SSH_MSG_IGNORE).String(std::string(3000, 'x'));
        c->Send(w.Data());
    }
    EXPECT_EQ(WaitFor(connects_, 4).size(), 4u);
    const TSSHClientInfo info = server_->ClientInfos(3);
    EXPECT_EQ(info.CipherClient, saBlowfish_cbc);
    EXPECT_EQ(info.HMACServer, hmacSHA2_384_etm);
    EXPECT_EQ(info.CompressionServer, CompressionMode::ZlibDelayed);
    EXPECT_TRUE(Snapshot(errors_).empty());
}

TEST_F(SshServerTest, OffersDefaultListsAndTheClientsOrderDecides) {
    Start();
    ClientOffer offer;
    offer.cipher = "aes128-ctr,aes256-ctr";
    auto c = Ready(offer);
    const KexInit& k = c->ServerKexInit();
    // The strict key exchange marker follows the methods.
    EXPECT_EQ(k.kex, KexList(0xFF) + ",kex-strict-s-v00@openssh.com");
    EXPECT_EQ(k.host_key, "rsa-sha2-256,rsa-sha2-512,ssh-rsa");
    EXPECT_EQ(k.cipher_c2s, CipherList(0x3FF));
    EXPECT_EQ(k.mac_s2c, MacList(0xFF));
    EXPECT_EQ(k.comp_c2s, "none,zlib,zlib@openssh.com");
    EXPECT_EQ(c->Negotiated().cipher_c2s, "aes128-ctr");
    EXPECT_EQ(c->ServerVersion(), "SSH-2.0-QuaySSH_1.0");
}

TEST_F(SshServerTest, ModernOfferLeadsWithAeadCurve25519AndEd25519) {
    store::EnsureEd25519KeyItem(*storage_, "QuaySSHServer_Ed25519");
    server_->SetKeyNameEC("QuaySSHServer_Ed25519");
    server_->Options().SetPreferModernAlgorithms(true);
    Start();
    ClientOffer offer;
    offer.cipher = "aes256-gcm@openssh.com";
    offer.mac = "hmac-none-in-common";  // an AEAD cipher makes the MAC lists moot
    offer.host_key = "ssh-ed25519";
    auto c = Ready(offer);
    const KexInit& k = c->ServerKexInit();
    EXPECT_EQ(k.kex,
              "curve25519-sha256,curve25519-sha256@libssh.org," + KexList(0xFE) + ",kex-strict-s-v00@openssh.com");
    EXPECT_EQ(k.cipher_s2c,
              "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com," + CipherList(0x3FF));
    EXPECT_EQ(k.host_key, "ssh-ed25519,rsa-sha2-256,rsa-sha2-512,ssh-rsa");
    EXPECT_EQ(k.mac_s2c, MacList(0xFF));
    EXPECT_EQ(c->Negotiated().mac_s2c, "");
    ASSERT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(WaitFor(connects_, 1).size(), 1u);
    const TSSHClientInfo info = server_->ClientInfos(0);
    EXPECT_EQ(info.CipherServer, saAES256_gcm);
    EXPECT_EQ(info.HostKeyAlgorithmName, "ssh-ed25519");
}

// Under strict key exchange only the exchange's own messages may come before NEWKEYS, and
// the sequence numbers restart after each NEWKEYS (a login under the new keys shows both
// sides counted alike). Without the client's marker an IGNORE is passed over as before.
TEST_F(SshServerTest, StrictKeyExchangeRefusesStrayPacketsAndRestartsSequence) {
    Start();
    const std::string strict = "curve25519-sha256,kex-strict-c-v00@openssh.com";
    {
        ClientOffer offer;
        offer.kex = strict;
        auto c = Ready(offer);
        EXPECT_TRUE(c->StrictKex());
        EXPECT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
    }
    struct Row {
        const char* name;
        bool strict, ignore_first, ignore_in_kex, refused;
    };
    const Row rows[] = {
        {"strict, IGNORE inside the exchange", true, false, true, true},
        {"strict, IGNORE before KEXINIT", true, true, false, true},
        {"plain, IGNORE inside the exchange", false, false, true, false},
        {"plain, IGNORE before KEXINIT", false, true, false, false},
    };
    std::size_t refused = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClientOffer offer;
        offer.kex = row.strict ? strict : "curve25519-sha256";
        offer.ignore_in_kex = row.ignore_in_kex;
        TestClient c(port_);
        c.Identify();
        if (row.ignore_first) c.Send({SSH_MSG_IGNORE, 0, 0, 0, 0});
        if (row.refused) {
            EXPECT_THROW(c.KeyExchange(offer), std::runtime_error);
            EXPECT_TRUE(c.WaitClosed());
            EXPECT_EQ(WaitFor(errors_, ++refused).back(), "Authentication failed ");
        } else {
            c.KeyExchange(offer);
            c.RequestUserAuthService();
            EXPECT_EQ(c.LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        }
    }
    // A client listing the server's marker does not get it as a method.
    ClientOffer offer;
    offer.kex = "kex-strict-s-v00@openssh.com,ecdh-sha2-nistp256";
    EXPECT_EQ(Ready(offer)->Negotiated().kex, "ecdh-sha2-nistp256");
}

TEST_F(SshServerTest, FailedFirstKeyExchangeClosesSilently) {
    Start();
    TestClient c(port_);
    c.Identify();
    ClientOffer offer;
    offer.kex = "diffie-hellman-group1-sha1";
    EXPECT_THROW(c.KeyExchange(offer), std::runtime_error);
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(WaitFor(errors_, 1), std::vector<std::string>{"Authentication failed "});
}

TEST_F(SshServerTest, IdentificationVersions) {
    Start();
    TestClient accepted(port_);
    accepted.Identify("SSH-1.99-Legacy");
    EXPECT_EQ(accepted.Receive()[0], SSH_MSG_KEXINIT);
    TestClient refused(port_);
    refused.Identify("SSH-1.5-Legacy");
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(WaitFor(errors_, 1),
              std::vector<std::string>{"The protocol version of server is not compatible for SSH2"});
}

TEST_F(SshServerTest, ExtInfoOnlyForClientsThatAskForIt) {
    Start();
    for (const bool ask : {true, false}) {
        ClientOffer offer;
        if (ask) offer.kex += ",ext-info-c";
        TestClient c(port_);
        c.Connect(offer);
        net::WireWriter w;
        w.U8(SSH_MSG_SERVICE_REQUEST).String("ssh-userauth");
        c.Send(w.Data());
        auto first = c.Receive();
        if (ask) {
            net::WireReader r(first);
            EXPECT_EQ(r.U8(), SSH_MSG_EXT_INFO);
            EXPECT_EQ(r.U32(), 1u);
            EXPECT_EQ(r.String(), "server-sig-algs");
            EXPECT_EQ(r.String(),
                      "rsa-sha2-256,rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
                      "ecdsa-sha2-nistp256,ssh-ed25519,ssh-dss");
            first = c.Receive();
        }
        EXPECT_EQ(first[0], SSH_MSG_SERVICE_ACCEPT);
    }
}

TEST_F(SshServerTest, RefusedPasswordsArePausedAndLimitedToFourRequests) {
    server_->Options().SetBanner("Authorised use only");
    Start();
    auto c = Ready();
    c->Send(NoneRequest("alice"));
    auto banner = c->Receive();
    net::WireReader br(banner);
    EXPECT_EQ(br.U8(), SSH_MSG_USERAUTH_BANNER);
    EXPECT_EQ(br.String(), "Authorised use only");
    EXPECT_EQ(FailureList(c->Receive()), "password,publickey");

    // Wrong password, unknown user, right password with a change request, wrong service:
    // each refused (the passwords after the pause). The fourth refusal ends the connection;
    // "none" above did not count.
    const Bytes attempts[] = {PasswordRequest("alice", "wrong"), PasswordRequest("mallory", "secret-1"),
                              PasswordRequest("alice", "secret-1", true),
                              PasswordRequest("alice", "secret-1", false, "ssh-other")};
    for (std::size_t i = 0; i < std::size(attempts); ++i) {
        const auto t0 = steady_clock::now();
        c->Send(attempts[i]);
        EXPECT_EQ(FailureList(c->Receive()), "password,publickey");
        if (i < 3) {
            EXPECT_GE(steady_clock::now() - t0, milliseconds(950));
        }
    }
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_EQ(WaitFor(errors_, 1).back(), "Authentication failed ");
}

// A client that offers each of its keys before the password (paramiko with keys in ~/.ssh)
// still reaches the password when the server does not offer public keys: those requests are
// declined at once and not counted. Only a runaway client hits the overall bound.
TEST_F(SshServerTest, MethodsNotOfferedDoNotCountTowardTheLimit) {
    server_->SetAuthentications(SetOf(atPassword));
    Start();
    auto c = Ready();
    for (int k = 0; k < 6; ++k) {
        auto key = std::make_shared<SshKey>(crypto::PKey::GenerateEc("P-256"));
        const auto t0 = steady_clock::now();
        c->Send(PublicKeyRequest(*c, "alice", *key, k % 2 == 0));
        EXPECT_EQ(FailureList(c->Receive()), "password");
        EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    }
    c->Send(NoneRequest("alice"));
    EXPECT_EQ(FailureList(c->Receive()), "password");
    EXPECT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);

    auto runaway = Ready();
    int answered = 0;
    try {
        for (int k = 0; k <= limits::kSshMaxAuthRequestsTotal; ++k) {
            runaway->Send(NoneRequest("alice"));
            EXPECT_EQ(FailureList(runaway->Receive()), "password");
            ++answered;
        }
    } catch (const std::exception&) {
    }
    EXPECT_EQ(answered, limits::kSshMaxAuthRequestsTotal);
    EXPECT_TRUE(runaway->WaitClosed());
}

TEST_F(SshServerTest, EmptyPasswordIsRefusedWithoutLookup) {
    std::atomic<int> lookups{0};
    storage_->SetOnCheckUserPass([&](store::TStorage&, store::StorageClientInfo&, const std::string&, bool& accept) {
        ++lookups;
        EXPECT_FALSE(accept);  // preset false: the storage only asks its handler
    });
    Start();
    auto c = Ready();
    c->Send(PasswordRequest("alice", ""));
    EXPECT_EQ(c->Receive()[0], SSH_MSG_USERAUTH_FAILURE);
    storage_->SetOnCheckUserPass(nullptr);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
}

TEST_F(SshServerTest, PublicKeyQueryThenSignedRequest) {
    Start();
    auto c = Ready();
    c->Send(PublicKeyRequest(*c, "bob", *bob_key_, false));
    auto ok = c->Receive();
    EXPECT_EQ(ok[0], SSH_MSG_USERAUTH_PK_OK);
    c->Send(PublicKeyRequest(*c, "bob", *bob_key_, true));
    EXPECT_EQ(c->Receive()[0], SSH_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(WaitFor(connects_, 1), std::vector<std::string>{"bob"});

    // A correctly signed request with a key that is not bob's: refused after the pause.
    auto other = std::make_shared<SshKey>(crypto::PKey::GenerateEc("P-256"));
    auto d = Ready();
    const auto t0 = steady_clock::now();
    d->Send(PublicKeyRequest(*d, "bob", *other, true));
    EXPECT_EQ(d->Receive()[0], SSH_MSG_USERAUTH_FAILURE);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(950));
}

TEST_F(SshServerTest, KeyboardInteractiveAsksForThePassword) {
    server_->SetAuthentications(SetOf(atKeyboardInteractive));
    Start();
    for (const auto& [answer, expected] :
         {std::pair{"wrong", SSH_MSG_USERAUTH_FAILURE}, std::pair{"secret-1", SSH_MSG_USERAUTH_SUCCESS}}) {
        auto c = Ready();
        net::WireWriter w;
        w.U8(SSH_MSG_USERAUTH_REQUEST).String("alice").String("ssh-connection").String("keyboard-interactive");
        w.String("").String("");
        c->Send(w.Data());
        const auto info = c->Receive();
        net::WireReader r(info);
        EXPECT_EQ(r.U8(), 60);
        EXPECT_EQ(r.String(), "Password authentication");
        r.String();
        r.String();
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.String(), "Password: ");
        EXPECT_FALSE(r.Bool());
        net::WireWriter reply;
        reply.U8(SSH_MSG_USERAUTH_INFO_RESPONSE).U32(1).String(answer);
        c->Send(reply.Data());
        EXPECT_EQ(c->Receive()[0], expected);
    }
}

TEST_F(SshServerTest, KeepAliveProbesThenDisconnects) {
    server_->Options().SetClientAliveInterval(1);
    server_->Options().SetClientAliveCountMax(1);
    Start();
    auto c = Ready();
    ASSERT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
    const auto probe_packet = c->Receive(seconds(3));
    net::WireReader probe(probe_packet);
    EXPECT_EQ(probe.U8(), SSH_MSG_GLOBAL_REQUEST);
    EXPECT_EQ(probe.String(), "keepalive@com");
    EXPECT_TRUE(probe.Bool());
    // Unanswered, the next tick exceeds the count.
    const auto bye_packet = c->Receive(seconds(3));
    net::WireReader bye(bye_packet);
    EXPECT_EQ(bye.U8(), SSH_MSG_DISCONNECT);
    bye.U32();
    EXPECT_EQ(bye.String(), "Timeout expired, session has not responded");
    EXPECT_TRUE(c->WaitClosed());
}

TEST_F(SshServerTest, FailureListsOnlyEnabledMethods) {
    server_->SetAuthentications(SetOf(atPassword));
    Start();
    auto c = Ready();
    c->Send(PublicKeyRequest(*c, "bob", *bob_key_, false));
    EXPECT_EQ(FailureList(c->Receive()), "password");
}

// A test connection layer: message 120 asks for n payloads of 32 KiB (type 121) back;
// message 122 is echoed as 123.
class BulkService : public ISSHConnectionService {
public:
    explicit BulkService(std::shared_ptr<ISSHTransportLink> link) : link_(std::move(link)) {}
    void HandlePayload(const std::uint8_t* data, std::size_t size) override {
        net::WireReader r(data, size);
        const auto type = r.U8();
        if (type == 120) {
            const auto n = r.U32();
            for (std::uint32_t i = 0; i < n; ++i) {
                Bytes p(32768, std::uint8_t(i));
                p[0] = 121;
                link_->SendPayload(std::move(p));
            }
        } else if (type == 122) {
            link_->SendPayload({123});
        }
    }
    void KeyExchangeDone() override { ++exchanges; }
    void ConnectionClosed() override {
        closed = true;
        link_.reset();
    }
    static inline std::atomic<int> exchanges{0};
    std::atomic<bool> closed{false};

private:
    std::shared_ptr<ISSHTransportLink> link_;
};

// Also with the AEAD ciphers under strict key exchange: the GCM invocation counter and the
// chacha20-poly1305 nonce run over many packets, restart with the new keys, and the
// sequence numbers restart at the server's and the client's NEWKEYS.
TEST_F(SshServerTest, RekeyLimitStartsServerExchangeDuringTransfer) {
    server_->Options().SetRekeyLimit("1M");
    server_->SetCiphers((1u << saCount) - 1);
    server_->SetConnectionServiceFactory(
        [](TSSHServer&, std::shared_ptr<ISSHTransportLink> link, const TSSHClientInfo&) {
            return std::make_shared<BulkService>(std::move(link));
        });
    Start();
    for (const char* cipher : {"aes128-ctr", "aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        SCOPED_TRACE(cipher);
        BulkService::exchanges = 0;
        ClientOffer offer;
        offer.cipher = cipher;
        if (CipherIsAead(cipher)) offer.kex += ",kex-strict-c-v00@openssh.com";
        auto c = Ready(offer);
        ASSERT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        net::WireWriter w;
        w.U8(120).U32(48);  // 1.5 MiB
        c->Send(w.Data());
        std::vector<Bytes> others;
        int data = 0, kexinits = 0;
        while (data < 48) {
            auto p = c->Receive();
            if (p[0] == SSH_MSG_KEXINIT) {
                ++kexinits;
                EXPECT_EQ(data, 32);  // after the first MiB of payload
                c->ReKeyExchange(offer, &others, p);
                // Between its KEXINIT and its NEWKEYS the server holds connection-layer messages back.
                EXPECT_TRUE(others.empty()) << others.size() << " messages inside the exchange";
                for (const auto& o : others) data += o[0] == 121;
                others.clear();
            } else {
                data += p[0] == 121;
            }
        }
        EXPECT_EQ(data, 48);
        EXPECT_EQ(kexinits, 1);
        // The session goes on under the new keys, and a client-started exchange is answered.
        c->ReKeyExchange(offer, &others);
        c->Send({122});
        EXPECT_EQ(c->Receive()[0], 123);
        EXPECT_EQ(BulkService::exchanges, 2);
    }
    EXPECT_TRUE(Snapshot(errors_).empty());
}

// Without a RekeyLimit the server still renews the keys of a 64-bit block cipher after
// 2^16 blocks (512 KiB); a 128-bit one goes on to the 1 GiB bound, far past this transfer.
TEST_F(SshServerTest, KeysOf64BitBlockCiphersAreRenewedAfter512KiB) {
    server_->SetConnectionServiceFactory(
        [](TSSHServer&, std::shared_ptr<ISSHTransportLink> link, const TSSHClientInfo&) {
            return std::make_shared<BulkService>(std::move(link));
        });
    Start();
    for (const auto& [cipher, first_at] :
         {std::pair{"blowfish-ctr", 16}, std::pair{"3des-cbc", 16}, std::pair{"aes128-ctr", -1}}) {
        SCOPED_TRACE(cipher);
        ClientOffer offer;
        offer.cipher = cipher;
        auto c = Ready(offer);
        ASSERT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        net::WireWriter w;
        w.U8(120).U32(40);  // 1.25 MiB
        c->Send(w.Data());
        std::vector<Bytes> others;
        int data = 0;
        std::vector<int> kexinits;
        while (data < 40) {
            auto p = c->Receive();
            if (p[0] == SSH_MSG_KEXINIT) {
                kexinits.push_back(data);
                c->ReKeyExchange(offer, &others, p);
                for (const auto& o : others) data += o[0] == 121;
                others.clear();
            } else {
                data += p[0] == 121;
            }
        }
        if (first_at < 0) {
            EXPECT_TRUE(kexinits.empty());
        } else {
            ASSERT_FALSE(kexinits.empty());
            EXPECT_EQ(kexinits.front(), first_at);  // after the first 512 KiB of payload
        }
    }
}

TEST_F(SshServerTest, PacketErrorAfterLoginDisconnects) {
    server_->SetCiphers((1u << saCount) - 1);
    Start();
    std::size_t n = 0;
    for (const char* cipher : {"aes128-ctr", "chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com"}) {
        SCOPED_TRACE(cipher);
        ++n;
        ClientOffer offer;
        offer.cipher = cipher;
        auto c = Ready(offer);
        ASSERT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        WaitFor(connects_, n);
        // A packet whose MAC or tag is wrong: the server says DISCONNECT and reads nothing more.
        Bytes wire = c->Encoder().Encode(Bytes{SSH_MSG_IGNORE, 0, 0, 0, 0});
        wire.back() ^= 0x55;
        asio::write(c->Socket(), asio::buffer(wire));
        EXPECT_EQ(c->Receive()[0], SSH_MSG_DISCONNECT);
        EXPECT_TRUE(c->WaitClosed());
        EXPECT_EQ(WaitFor(errors_, n).back(), "The computed hash verification does not correspond to the recieved");
        EXPECT_EQ(WaitFor(disconnects_, n).back(), "alice");
    }
}

// Both directions restart their compression at every exchange, as RFC 4253 6.2 and real
// clients do; an unknown message after login is answered with UNIMPLEMENTED and its number,
// while messages of the authentication phase are dropped in silence (RFC 4252 5.1).
TEST_F(SshServerTest, CompressionRestartsAtKeyExchangesAndUnknownMessagesAreAnswered) {
    Start();
    for (const char* compression : {"zlib", "zlib@openssh.com"}) {
        SCOPED_TRACE(compression);
        ClientOffer offer;
        offer.compression = compression;
        auto c = Ready(offer);
        c->RequestUserAuthService();  // a repeated service request is confirmed again
        ASSERT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
        for (int exchange = 0; exchange < 2; ++exchange) {
            net::WireWriter w;
            w.U8(SSH_MSG_IGNORE).String(std::string(5000, 'z'));
            c->Send(w.Data());
            c->ReKeyExchange(offer);
            // Authentication messages after login and the ignorable transport ones get no
            // answer: the next reply must be the one to the unknown message after them.
            for (const std::uint8_t quiet : {SSH_MSG_DEBUG, SSH_MSG_EXT_INFO, SSH_MSG_USERAUTH_REQUEST,
                                             SSH_MSG_USERAUTH_INFO_RESPONSE, SSH_MSG_USERAUTH_LAST})
                c->Send({quiet});
            for (const std::uint8_t unknown : {150, 8, 0, 255}) {
                const std::uint32_t sequence = c->Encoder().Sequence();
                c->Send({unknown});
                const Bytes reply = c->Receive();
                net::WireReader r(reply);
                EXPECT_EQ(r.U8(), SSH_MSG_UNIMPLEMENTED);
                EXPECT_EQ(r.U32(), sequence) << int(unknown);
            }
        }
    }
    EXPECT_TRUE(Snapshot(errors_).empty());
}

TEST_F(SshServerTest, ThreadCreationFailureRefusesOnlyThatConnection) {
    std::atomic<int> started{0};
    server_->SetThreadStarter([&started](std::function<void()> body) {
        if (started++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    std::atomic<int> listener_errors{0};
    server_->OnError = [&](TSSHServer&, const std::exception&) { ++listener_errors; };
    Start();
    TestClient refused(port_);
    EXPECT_TRUE(refused.WaitClosed());
    auto c = Ready();
    EXPECT_EQ(c->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(listener_errors, 1);
    EXPECT_TRUE(server_->Active());
}

TEST_F(SshServerTest, MaxStartupsClosesSecondHalfOpenConnection) {
    server_->Options().SetMaxStartups(1);
    // The handler is set before the start and told later to let connections in.
    std::atomic<bool> admit{false};
    server_->BeforeClientConnect = [&](TSSHServer&, const asio::ip::tcp::endpoint&, bool& cancel) {
        if (admit) cancel = false;
    };
    Start();
    TestClient stalled(port_);
    EXPECT_EQ(stalled.ReadLine(), "SSH-2.0-QuaySSH_1.0");  // in its handshake now
    TestClient refused(port_);
    EXPECT_TRUE(refused.WaitClosed());  // closed without an identification string

    admit = true;
    TestClient admitted(port_);
    EXPECT_EQ(admitted.ReadLine(), "SSH-2.0-QuaySSH_1.0");
}

// A connection layer that, when the connection closes, says goodbye on a channel message.
class FarewellService : public ISSHConnectionService {
public:
    explicit FarewellService(std::shared_ptr<ISSHTransportLink> link) : link_(std::move(link)) {}
    void HandlePayload(const std::uint8_t*, std::size_t) override {}
    void KeyExchangeDone() override {}
    void ConnectionClosed() override {
        if (link_) link_->SendPayload({97, 0, 0, 0, 1});
        link_.reset();
    }

private:
    std::shared_ptr<ISSHTransportLink> link_;
};

TEST_F(SshServerTest, DeactivationClosesEverySessionOnce) {
    server_->SetConnectionServiceFactory(
        [](TSSHServer&, std::shared_ptr<ISSHTransportLink> link, const TSSHClientInfo&) {
            return std::make_shared<FarewellService>(std::move(link));
        });
    Start();
    auto a = Ready();
    auto b = Ready();
    ASSERT_EQ(a->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
    ASSERT_EQ(b->LoginPassword("alice", "secret-1"), SSH_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(WaitFor(connects_, 2).size(), 2u);
    EXPECT_EQ(server_->ClientInfoCount(), 2);
    TestClient half_open(port_);  // still in its handshake
    EXPECT_EQ(half_open.ReadLine(), "SSH-2.0-QuaySSH_1.0");
    server_->SetActive(false);
    EXPECT_FALSE(server_->Active());
    // The channels are closed before the socket.
    EXPECT_EQ(a->Receive()[0], 97);
    EXPECT_EQ(b->Receive()[0], 97);
    EXPECT_TRUE(a->WaitClosed());
    EXPECT_TRUE(b->WaitClosed());
    EXPECT_TRUE(half_open.WaitClosed());
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(Snapshot(disconnects_).size(), 2u);
    EXPECT_EQ(server_->ClientInfoCount(), 0);
}

TEST_F(SshServerTest, GuardedSettersAndActivationErrors) {
    TSSHServer bare;
    try {
        bare.SetActive(true);
        ADD_FAILURE() << "activated";
    } catch (const store::EEngineError& e) {
        EXPECT_STREQ(e.what(), "Storage is no set");
    }
    // With KeyNameRSA empty the server looks for "ssh-rsa", which the storage lacks.
    server_->SetKeyNameRSA("");
    try {
        Start();
        ADD_FAILURE() << "activated";
    } catch (const store::EEngineError& e) {
        EXPECT_STREQ(e.what(), "Host keys not found");
    }
    EXPECT_FALSE(server_->Active());
    server_->SetKeyNameEC("QuaySSHServer_RSA");
    try {
        Start();
        ADD_FAILURE() << "activated";
    } catch (const store::EEngineError& e) {
        EXPECT_STREQ(e.what(), "Algorithm of key QuaySSHServer_RSA is not ecdsa");
    }
    server_->SetKeyNameEC("");
    server_->SetKeyNameRSA("QuaySSHServer_RSA");
    Start();
    try {
        server_->SetPort(2222);
        ADD_FAILURE() << "port changed while active";
    } catch (const store::EEngineError& e) {
        EXPECT_STREQ(e.what(), "Changing an option is not allowed when the server is open");
    }
    EXPECT_THROW(server_->Options().SetMaxStartups(3), EEngineError);
    server_->Options().SetBanner("later");  // allowed, used from the next activation
    // A port in use fails the activating call itself.
    TSSHServer second;
    second.SetStorage(storage_.get());
    second.SetKeyNameRSA("QuaySSHServer_RSA");
    second.SetPort(port_);
    second.Options().SetListenAddress("127.0.0.1");
    EXPECT_THROW(second.SetActive(true), std::system_error);
    EXPECT_FALSE(second.Active());
}

}  // namespace
}  // namespace quay::ssh::test
