// The test client's key exchange and packet I/O.
#include "ssh_test_client.h"

#include <stdexcept>

#include "crypto/random.h"
#include "net/wire.h"
#include "ssh/host_key.h"
#include "ssh/kex_methods.h"
#include "ssh/key_exchanger.h"
#include "ssh/socket_wait.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh::test {

// The encoder gets a callback that fills bytes from the crypto random source, and TCP_NODELAY
// sends each small packet at once instead of holding it back to be merged with later writes.
TestClient::TestClient(std::uint16_t port)
    : socket_(io_), encoder_([](std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); }) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(asio::ip::tcp::no_delay(true));
}

void TestClient::SendRaw(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

// Waits only for what is left of the caller's deadline, so repeated calls from one loop share a
// single budget. A passed deadline or nothing readable throws "time-out", while a read error or
// zero bytes throws "connection closed"; WaitClosed tells the two apart by that text. Whatever is
// read is appended to raw_.
void TestClient::ReadMore(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(socket_.native_handle(), static_cast<int>(left.count())))
        throw std::runtime_error("test client: time-out");
    std::uint8_t buf[65536];
    asio::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) throw std::runtime_error("test client: connection closed");
    raw_.insert(raw_.end(), buf, buf + n);
}

// The five seconds cover the whole line, not each read. Bytes after the LF stay in raw_ for the
// caller. A trailing CR is dropped, so both CRLF and bare LF endings work.
std::string TestClient::ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        auto lf = std::find(raw_.begin(), raw_.end(), std::uint8_t('\n'));
        if (lf != raw_.end()) {
            std::string line(raw_.begin(), lf);
            raw_.erase(raw_.begin(), lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        ReadMore(deadline);
    }
}

// Reads and throws away everything until the read fails. It returns true only when the failure is
// the server closing the connection; running out of time returns false.
bool TestClient::WaitClosed(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    try {
        while (true) {
            raw_.clear();
            ReadMore(deadline);
        }
    } catch (const std::runtime_error& e) {
        return std::string(e.what()).find("closed") != std::string::npos;
    }
}

// The server's first binary packets can arrive in the same read as its version line. Feeding the
// leftover raw_ bytes into the decoder keeps them from being lost.
void TestClient::Identify(const std::string& version) {
    version_ = version;
    SendRaw(version + "\r\n");
    server_version_ = ReadLine();
    decoder_.Feed(raw_.data(), raw_.size());
    raw_.clear();
}

void TestClient::Connect(const ClientOffer& offer, const std::string& version) {
    Identify(version);
    KeyExchange(offer);
}

// A fresh random cookie is drawn each time. The offer's single cipher, MAC and compression lists
// are used for both directions.
std::vector<std::uint8_t> TestClient::MakeKexInit(const ClientOffer& offer) const {
    KexInit k;
    crypto::RandomFill(k.cookie.data(), k.cookie.size());
    k.kex = offer.kex;
    k.host_key = offer.host_key;
    k.cipher_c2s = k.cipher_s2c = offer.cipher;
    k.mac_c2s = k.mac_s2c = offer.mac;
    k.comp_c2s = k.comp_s2c = offer.compression;
    return k.Build();
}

void TestClient::Send(const std::vector<std::uint8_t>& payload) {
    const auto wire = encoder_.Encode(payload);
    asio::write(socket_, asio::buffer(wire));
}

// The decoder is asked first, so a packet that is already buffered is returned without waiting on
// the socket.
std::vector<std::uint8_t> TestClient::Receive(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
        if (auto p = decoder_.Next()) return *p;
        ReadMore(deadline);
        decoder_.Feed(raw_.data(), raw_.size());
        raw_.clear();
    }
}

// Key-exchange messages are the types from KEXINIT up to, but not including, USERAUTH_REQUEST.
// DISCONNECT throws. Any other packet is kept in `other` when it is given, and dropped otherwise.
std::vector<std::uint8_t> TestClient::ReceiveKex(std::vector<std::vector<std::uint8_t>>* other) {
    while (true) {
        auto p = Receive();
        if (!p.empty() && p[0] >= SSH_MSG_KEXINIT && p[0] < SSH_MSG_USERAUTH_REQUEST) return p;
        if (!p.empty() && p[0] == SSH_MSG_DISCONNECT) throw std::runtime_error("test client: disconnected");
        if (other) other->push_back(std::move(p));
    }
}

void TestClient::KeyExchange(const ClientOffer& offer) {
    const auto mine = MakeKexInit(offer);
    Send(mine);
    // When asked, an IGNORE message is put between the client's KEXINIT and the server's reply, so
    // the server has to cope with it in the middle of the exchange.
    if (offer.ignore_in_kex) Send({SSH_MSG_IGNORE, 0, 0, 0, 0});
    const auto theirs = ReceiveKex(nullptr);
    RunKex(offer, mine, theirs, nullptr);
}

void TestClient::ReKeyExchange(const ClientOffer& offer, std::vector<std::vector<std::uint8_t>>* other,
                               std::optional<std::vector<std::uint8_t>> server_kexinit) {
    const auto mine = MakeKexInit(offer);
    Send(mine);
    // A caller that has already read the server's KEXINIT while waiting for something else passes
    // it in, so it is not waited for a second time.
    const auto theirs = server_kexinit ? *server_kexinit : ReceiveKex(other);
    RunKex(offer, mine, theirs, other);
}

void TestClient::RunKex(const ClientOffer& offer, const std::vector<std::uint8_t>& client_kexinit,
                        const std::vector<std::uint8_t>& server_kexinit,
                        std::vector<std::vector<std::uint8_t>>* other) {
    server_kexinit_ = KexInit::Parse(server_kexinit.data(), server_kexinit.size());
    const KexInit client = KexInit::Parse(client_kexinit.data(), client_kexinit.size());
    names_ = NegotiateKexInit(client, server_kexinit_);
    const TKeyExchangeAlgorithm alg = *KexByName(names_.kex);
    const KexMethod m = MethodOf(alg);

    // The exchange hash input starts with both version strings and both KEXINIT payloads, in
    // client-then-server order; the method-specific fields are appended below.
    net::WireWriter h;
    h.String(version_).String(server_version_).String(client_kexinit).String(server_kexinit);
    std::vector<std::uint8_t> k_mpint, signature;
    if (m.family == KexFamily::Ecdh) {
        EcdhKeyPair eph(m.curve);
        net::WireWriter init;
        init.U8(SSH_MSG_KEX_ECDH_INIT).String(eph.Public());
        Send(init.Data());
        const auto reply = ReceiveKex(other);
        net::WireReader r(reply, "KEX_ECDH_REPLY");
        if (r.U8() != SSH_MSG_KEX_ECDH_REPLY) throw std::runtime_error("test client: unexpected kex reply");
        host_key_blob_ = r.Bytes();
        const std::string q_s = r.String();
        signature = r.Bytes();
        const auto shared = eph.Agree(q_s);
        net::WireWriter k;
        // The shared secret is encoded once as an mpint. The same bytes feed both the hash and key
        // derivation.
        k.MPIntUnsigned(shared.data(), shared.size());
        k_mpint = k.Take();
        // For ECDH the hash takes the host key blob, then the client's public key, then the
        // server's.
        h.String(host_key_blob_).String(eph.Public()).String(q_s);
    } else {
        DhGroup group;
        // Fixed-group Diffie-Hellman uses the same message numbers as ECDH. Group exchange changes
        // them below.
        std::uint8_t reply_type = SSH_MSG_KEX_ECDH_REPLY;
        if (m.family == KexFamily::GroupExchange) {
            net::WireWriter req;
            req.U8(SSH_MSG_KEX_DH_GEX_REQUEST).U32(offer.gex_min).U32(offer.gex_n).U32(offer.gex_max);
            Send(req.Data());
            const auto grp = ReceiveKex(other);
            net::WireReader r(grp, "KEX_DH_GEX_GROUP");
            r.U8();
            group.p = ReadMPInt(r);
            group.g = ReadMPInt(r);
            reply_type = SSH_MSG_KEX_DH_GEX_REPLY;
        } else {
            group = FixedGroup(m.group_bits);
        }
        DhKeyPair x(group, 64);
        net::WireWriter init;
        init.U8(m.family == KexFamily::GroupExchange ? SSH_MSG_KEX_DH_GEX_INIT : SSH_MSG_KEX_ECDH_INIT);
        WriteMPInt(init, x.Public());
        Send(init.Data());
        const auto reply = ReceiveKex(other);
        net::WireReader r(reply, "KEXDH_REPLY");
        if (r.U8() != reply_type) throw std::runtime_error("test client: unexpected kex reply");
        host_key_blob_ = r.Bytes();
        BnPtr f = ReadMPInt(r);
        signature = r.Bytes();
        BnPtr k = x.Agree(f.get());
        net::WireWriter kw;
        WriteMPInt(kw, k.get());
        k_mpint = kw.Take();
        h.String(host_key_blob_);
        // Group exchange hashes the requested min, preferred and max sizes, then p and g, before
        // the two public values.
        if (m.family == KexFamily::GroupExchange) {
            h.U32(offer.gex_min).U32(offer.gex_n).U32(offer.gex_max);
            WriteMPInt(h, group.p.get());
            WriteMPInt(h, group.g.get());
        }
        WriteMPInt(h, x.Public());
        WriteMPInt(h, f.get());
    }
    // K is appended raw because k_mpint already carries its mpint length prefix.
    h.Raw(k_mpint.data(), k_mpint.size());
    const auto hash = crypto::Digest(m.digest, h.Data());
    // The server's signature over the hash is checked with the negotiated host key algorithm. A
    // mismatch aborts before any keys change.
    const auto host_key =
        SshKey::FromBlob(std::string_view(reinterpret_cast<const char*>(host_key_blob_.data()), host_key_blob_.size()));
    if (!host_key->Verify(names_.host_key, hash.data(), hash.size(),
                          std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())))
        throw std::runtime_error("test client: host key signature does not verify");
    // Strict key exchange is agreed in the first exchange and holds for the connection.
    if (session_id_.empty()) {
        // Strict mode needs the client to offer its marker and the server to list its own. It is
        // decided, and the session id fixed, only in the first exchange; later re-keys keep both.
        strict_ = ListHas(offer.kex, kStrictKexClient) && ListHas(server_kexinit_.kex, kStrictKexServer);
        session_id_ = hash;
    }

    // NEWKEYS still goes out under the old keys, and only then does the encoder switch. In strict
    // mode the outgoing sequence number also restarts.
    Send({SSH_MSG_NEWKEYS});
    if (strict_) encoder_.ResetSequence();
    // RFC 4253 6.2: every key exchange starts fresh compression contexts in both directions
    // ("zlib@openssh.com" only once the login has succeeded).
    auto active = [&](const std::string& name) { return name == "zlib" || (name == "zlib@openssh.com" && logged_in_); };
    // Each direction derives its keys from K, the hash and the session id, with that direction's
    // cipher and MAC names.
    encoder_.SetKeys(
        DeriveDirection(m.digest, k_mpint, hash, session_id_, names_.cipher_c2s, names_.mac_c2s, true, true));
    encoder_.SetCompressor(active(names_.comp_c2s) ? std::make_unique<Deflater>() : nullptr);
    // The decoder keeps the old keys until the server's NEWKEYS has been read; anything else in
    // the key-exchange range here throws.
    const auto newkeys = ReceiveKex(other);
    if (newkeys != std::vector<std::uint8_t>{SSH_MSG_NEWKEYS}) throw std::runtime_error("test client: no NEWKEYS");
    if (strict_) decoder_.ResetSequence();
    decoder_.SetKeys(
        DeriveDirection(m.digest, k_mpint, hash, session_id_, names_.cipher_s2c, names_.mac_s2c, false, false));
    decoder_.SetDecompressor(active(names_.comp_s2c) ? std::make_unique<Inflater>() : nullptr);
}

void TestClient::StartDelayedCompression() {
    logged_in_ = true;
    if (names_.comp_c2s == "zlib@openssh.com") encoder_.SetCompressor(std::make_unique<Deflater>());
    if (names_.comp_s2c == "zlib@openssh.com") decoder_.SetDecompressor(std::make_unique<Inflater>());
}

// The server may send EXT_INFO before SERVICE_ACCEPT, so those packets are skipped. Any other type
// throws.
void TestClient::RequestUserAuthService() {
    net::WireWriter w;
    w.U8(SSH_MSG_SERVICE_REQUEST).String("ssh-userauth");
    Send(w.Data());
    while (true) {
        const auto p = Receive();
        if (p[0] == SSH_MSG_SERVICE_ACCEPT) return;
        if (p[0] != SSH_MSG_EXT_INFO) throw std::runtime_error("test client: no SERVICE_ACCEPT");
    }
}

// The reply's type byte is returned as is, whether success, failure or anything else. Only a
// success turns on delayed compression. A banner here would be returned as the result.
std::uint8_t TestClient::LoginPassword(const std::string& user, const std::string& password) {
    net::WireWriter w;
    w.U8(SSH_MSG_USERAUTH_REQUEST)
        .String(user)
        .String("ssh-connection")
        .String("password")
        .Bool(false)
        .String(password);
    Send(w.Data());
    const auto p = Receive();
    if (p[0] == SSH_MSG_USERAUTH_SUCCESS) StartDelayedCompression();
    return p[0];
}

}  // namespace quay::ssh::test

namespace quay::ssh::test {

// The key's first signature name is used. The signed data is the session id followed by the same
// request fields with the signature flag true, so the server can rebuild it from the request.
std::uint8_t TestClient::LoginPublicKey(const std::string& user, const SshKey& key) {
    const std::string alg = key.SignatureNames().front();
    net::WireWriter data;
    data.String(session_id_).U8(SSH_MSG_USERAUTH_REQUEST).String(user).String("ssh-connection");
    data.String("publickey").Bool(true).String(alg).String(key.PublicBlob());
    net::WireWriter w;
    w.U8(SSH_MSG_USERAUTH_REQUEST).String(user).String("ssh-connection").String("publickey").Bool(true);
    w.String(alg).String(key.PublicBlob()).String(key.Sign(alg, data.Data().data(), data.Size()));
    Send(w.Data());
    while (true) {
        const auto p = Receive();
        // Banners are skipped so that the result is the actual answer to the login.
        if (p[0] == SSH_MSG_USERAUTH_BANNER) continue;
        if (p[0] == SSH_MSG_USERAUTH_SUCCESS) StartDelayedCompression();
        return p[0];
    }
}

}  // namespace quay::ssh::test
