// Server key exchange state machine.
#include "ssh/key_exchanger.h"

#include <openssl/crypto.h>
#include <algorithm>

#include "crypto/random.h"
#include "net/wire.h"
#include "platform/limits.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {
namespace {

// It is marked noreturn, so the switch cases that call it need no return after the call.
[[noreturn]] void Unexpected() { Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType); }

// Turns the raw ECDH secret bytes into an mpint, so K enters the exchange hash and key derivation
// in the same encoding as the DH shared value.
std::vector<std::uint8_t> MPIntOf(const std::vector<std::uint8_t>& magnitude) {
    net::WireWriter w;
    w.MPIntUnsigned(magnitude.data(), magnitude.size());
    return w.Take();
}

std::vector<std::uint8_t> MPIntOf(const BIGNUM* bn) {
    net::WireWriter w;
    WriteMPInt(w, bn);
    return w.Take();
}

}  // namespace

// The offsets 0, 2 and 4 move the base letter to IV, key and MAC key. From client to server that
// gives 'A', 'C' and 'E'; from server to client it gives 'B', 'D' and 'F'. A zero length yields an
// empty vector without hashing. The cipher and MAC names must be known, because CipherByName and
// MacByName are dereferenced without a check.
DirectionState DeriveDirection(crypto::DigestAlg digest, const std::vector<std::uint8_t>& k_mpint,
                               const std::vector<std::uint8_t>& h, const std::vector<std::uint8_t>& session_id,
                               const std::string& cipher, const std::string& mac, bool client_to_server, bool encrypt) {
    const char letter = client_to_server ? 'A' : 'B';
    auto derive = [&](int offset, std::size_t len) {
        return len ? DeriveKey(digest, k_mpint, h, char(letter + offset), session_id, len)
                   : std::vector<std::uint8_t>{};
    };
    const TSymmetricAlgorithm c = *CipherByName(cipher);
    const CipherParams ci = CipherInfo(c);
    auto iv = derive(0, ci.iv_len);
    auto key = derive(2, ci.key_len);
    DirectionState s;
    // An AEAD cipher authenticates its own packets, so the MAC name is not consulted and no 'E' or
    // 'F' key is derived.
    if (CipherIsAead(c)) {
        s.aead = MakePacketAead(c, encrypt, key, iv);
    } else {
        const THMACAlgorithm m = *MacByName(mac);
        auto mkey = derive(4, MacInfo(m).key_len);
        s.cipher = std::make_unique<PacketCipher>(c, encrypt, key, iv);
        s.mac = std::make_unique<PacketMac>(m, mkey);
        OPENSSL_cleanse(mkey.data(), mkey.size());
    }
    // Wipes this function's local copies of the IV and key before returning.
    for (auto* v : {&iv, &key}) OPENSSL_cleanse(v->data(), v->size());
    return s;
}

TServerKeyExchanger::TServerKeyExchanger(KexParams params) : params_(std::move(params)) {}

// Each direction gets the same cipher, MAC and compression list. CheckOffer runs before Build, so
// an empty configured list fails here. The built bytes are kept unchanged because the exchange
// hash covers the server's KEXINIT exactly as sent.
std::vector<std::uint8_t> TServerKeyExchanger::MakeKexInit() {
    KexInit k;
    crypto::RandomFill(k.cookie.data(), k.cookie.size());
    k.kex = params_.kex_list;
    k.host_key = params_.host_key_list;
    k.cipher_c2s = k.cipher_s2c = params_.cipher_list;
    k.mac_c2s = k.mac_s2c = params_.mac_list;
    k.comp_c2s = k.comp_s2c = params_.compression_list;
    CheckOffer(k);
    server_kexinit_ = k.Build();
    status_ = ksKexInitSent;
    return server_kexinit_;
}

// An empty payload fails before its type byte is read. Each waiting state accepts exactly one
// message type. In ksIdle the client spoke first, so the server's KEXINIT is returned ahead of
// processing the client's. ksDone falls to the default, so every later message fails.
std::vector<std::vector<std::uint8_t>> TServerKeyExchanger::Handle(const std::vector<std::uint8_t>& payload) {
    if (payload.empty()) Fail(SshErrorCode::seEndOfData, msg::kEndOfData);
    const std::uint8_t type = payload[0];
    std::vector<std::vector<std::uint8_t>> out;
    switch (status_) {
        case ksIdle:
        case ksKexInitSent:
            if (type != SSH_MSG_KEXINIT) Unexpected();
            if (status_ == ksIdle) out.push_back(MakeKexInit());
            OnClientKexInit(payload);
            return out;
        case ksWaitEcdhInit:
            if (type != SSH_MSG_KEX_ECDH_INIT) Unexpected();
            out.push_back(ReplyEcdh(payload));
            return out;
        case ksWaitDhInit:
            if (type != SSH_MSG_KEXDH_INIT) Unexpected();
            out.push_back(ReplyDh(payload, SSH_MSG_KEXDH_REPLY));
            return out;
        case ksWaitGexRequest:
            // The old request (30) without min and max is not served.
            if (type != SSH_MSG_KEX_DH_GEX_REQUEST) Unexpected();
            out.push_back(ReplyGexGroup(payload));
            return out;
        case ksWaitGexInit:
            if (type != SSH_MSG_KEX_DH_GEX_INIT) Unexpected();
            out.push_back(ReplyDh(payload, SSH_MSG_KEX_DH_GEX_REPLY));
            return out;
        case ksNewKeysSent:
            // NEWKEYS carries no fields, so a payload longer than its type byte is refused.
            if (type != SSH_MSG_NEWKEYS || payload.size() != 1) Unexpected();
            status_ = ksDone;
            return out;
        default: Unexpected();
    }
}

// The client's payload is stored as received, for the exchange hash. The server's KEXINIT is
// parsed back from its built bytes. Negotiation runs before the first_kex_follows check, so a list
// with no common name reports that failure first.
void TServerKeyExchanger::OnClientKexInit(const std::vector<std::uint8_t>& payload) {
    const KexInit client = KexInit::Parse(payload.data(), payload.size());
    client_kexinit_ = payload;
    client_ext_info_ = ListHas(client.kex, kExtInfoClient);
    client_strict_kex_ = ListHas(client.kex, kStrictKexClient);
    const KexInit server = KexInit::Parse(server_kexinit_.data(), server_kexinit_.size());
    names_ = NegotiateKexInit(client, server);
    // A guessed packet would have to be discarded or used; this server does neither.
    if (client.first_kex_follows) Fail(SshErrorCode::seInvalidMessage, msg::kInvalidMessage);
    // The name comes from the server's own kex list through negotiation, so the dereference relies
    // on KexByName knowing every name the server offers.
    method_ = *KexByName(names_.kex);
    HostKey();  // fail early when the negotiated kind has no key
    switch (MethodOf(method_).family) {
        case KexFamily::Ecdh: status_ = ksWaitEcdhInit; break;
        case KexFamily::FixedGroup: status_ = ksWaitDhInit; break;
        case KexFamily::GroupExchange: status_ = ksWaitGexRequest; break;
    }
}

// Maps the negotiated signature name to a key kind and looks up the configured key in that slot.
// An unknown kind, an empty slot, or a key that does not list this signature name all fail as no
// host key.
const SshKey& TServerKeyExchanger::HostKey() const {
    const auto kind = KindOfKeyAlgorithm(names_.host_key);
    const auto& key = kind ? params_.host_keys[*kind] : nullptr;
    if (!key) Fail(TEngineErrorCode::seHostKeysNotFound, msg::kHostKeysNotFound);
    const auto names = key->SignatureNames();
    if (std::find(names.begin(), names.end(), names_.host_key) == names.end())
        Fail(TEngineErrorCode::seHostKeysNotFound, msg::kHostKeysNotFound);
    return *key;
}

// The hash input follows RFC 5656: V_C, V_S, I_C, I_S, K_S, Q_C, Q_S, K. The ephemeral key exists
// only during this call, and the raw secret is wiped once it is encoded as an mpint.
std::vector<std::uint8_t> TServerKeyExchanger::ReplyEcdh(const std::vector<std::uint8_t>& payload) {
    net::WireReader r(payload, "KEX_ECDH_INIT");
    r.U8();
    const std::string q_c = r.String();
    r.ExpectEnd();
    const KexMethod m = MethodOf(method_);
    EcdhKeyPair eph(m.curve);
    std::vector<std::uint8_t> shared = eph.Agree(q_c);
    const auto k = MPIntOf(shared);
    OPENSSL_cleanse(shared.data(), shared.size());

    net::WireWriter h;
    h.String(params_.client_version).String(params_.server_version).String(client_kexinit_).String(server_kexinit_);
    h.String(HostKey().PublicBlob()).String(q_c).String(eph.Public()).Raw(k.data(), k.size());
    // Finish must run before the reply is built, because it sets signature_blob_, which the reply
    // carries.
    Finish(h.Data(), k);
    net::WireWriter reply;
    reply.U8(SSH_MSG_KEX_ECDH_REPLY).String(HostKey().PublicBlob()).String(eph.Public()).String(signature_blob_);
    return reply.Take();
}

// min, n and max are stored as received, because ReplyDh hashes them. Only n and max choose the
// group.
std::vector<std::uint8_t> TServerKeyExchanger::ReplyGexGroup(const std::vector<std::uint8_t>& payload) {
    net::WireReader r(payload, "KEX_DH_GEX_REQUEST");
    r.U8();
    gex_min_ = r.U32();
    gex_n_ = r.U32();
    gex_max_ = r.U32();
    r.ExpectEnd();
    group_ = FixedGroup(GroupExchangeBits(gex_n_, gex_max_));
    status_ = ksWaitGexInit;
    net::WireWriter w;
    w.U8(SSH_MSG_KEX_DH_GEX_GROUP);
    WriteMPInt(w, group_.p.get());
    WriteMPInt(w, group_.g.get());
    return w.Take();
}

// KEXDH_INIT and KEX_DH_GEX_INIT share one layout, a single mpint e. A fixed-group method takes
// its group here, while group exchange reuses the group ReplyGexGroup chose. The chosen group is
// never below 2048 bits, so every group-exchange run uses the large secret size.
std::vector<std::uint8_t> TServerKeyExchanger::ReplyDh(const std::vector<std::uint8_t>& payload,
                                                       std::uint8_t reply_type) {
    net::WireReader r(payload, "KEXDH_INIT");
    r.U8();
    BnPtr e = ReadMPInt(r);
    r.ExpectEnd();
    const bool gex = reply_type == SSH_MSG_KEX_DH_GEX_REPLY;
    if (!gex) group_ = FixedGroup(MethodOf(method_).group_bits);
    const std::size_t secret =
        gex && BN_num_bits(group_.p.get()) >= 2048 ? limits::kSshGexLargeSecretBytes : limits::kSshDhSecretBytes;
    dh_ = std::make_unique<DhKeyPair>(group_, secret);
    BnPtr shared = dh_->Agree(e.get());
    const auto k = MPIntOf(shared.get());

    // Hash order: V_C, V_S, I_C, I_S, K_S, then for group exchange min, n, max, p and g, then e, f
    // and K.
    net::WireWriter h;
    h.String(params_.client_version).String(params_.server_version).String(client_kexinit_).String(server_kexinit_);
    h.String(HostKey().PublicBlob());
    if (gex) {
        h.U32(gex_min_).U32(gex_n_).U32(gex_max_);
        WriteMPInt(h, group_.p.get());
        WriteMPInt(h, group_.g.get());
    }
    WriteMPInt(h, e.get());
    WriteMPInt(h, dh_->Public());
    h.Raw(k.data(), k.size());
    Finish(h.Data(), k);
    net::WireWriter reply;
    reply.U8(reply_type).String(HostKey().PublicBlob());
    WriteMPInt(reply, dh_->Public());
    reply.String(signature_blob_);
    // The DH secret is released as soon as the reply is built; dh_ refers to group_, so it must
    // not outlive a change of group.
    dh_.reset();
    return reply.Take();
}

// Only the first exchange sets the session identifier to H; later exchanges keep it. out_ encrypts
// server to client with letters B, D and F; in_ decrypts client to server with letters A, C and E.
// The returned vector is always empty.
std::vector<std::uint8_t> TServerKeyExchanger::Finish(const std::vector<std::uint8_t>& hash_input,
                                                      const std::vector<std::uint8_t>& k_mpint) {
    const crypto::DigestAlg digest = MethodOf(method_).digest;
    const std::vector<std::uint8_t> h = crypto::Digest(digest, hash_input);
    if (params_.session_id.empty()) params_.session_id = h;
    signature_blob_ = HostKey().Sign(names_.host_key, h.data(), h.size());

    out_ = DeriveDirection(digest, k_mpint, h, params_.session_id, names_.cipher_s2c, names_.mac_s2c, false, true);
    in_ = DeriveDirection(digest, k_mpint, h, params_.session_id, names_.cipher_c2s, names_.mac_c2s, true, false);
    newkeys_due_ = true;
    return {};
}

// After this call Handle accepts only a one-byte NEWKEYS.
void TServerKeyExchanger::NewKeysSent() {
    newkeys_due_ = false;
    status_ = ksNewKeysSent;
}

// Hands the state derived in Finish to the caller by move, so it should be taken once per
// exchange.
DirectionState TServerKeyExchanger::TakeOutgoing() { return std::move(out_); }
DirectionState TServerKeyExchanger::TakeIncoming() { return std::move(in_); }

}  // namespace quay::ssh
