// KEXINIT encoding and negotiation.
#include "ssh/kex_init.h"

#include <cstring>

#include "net/wire.h"
#include "ssh/ssh_algorithms.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {

KexInit KexInit::Parse(const std::uint8_t* payload, std::size_t len) {
    net::WireReader r(payload, len, "KEXINIT");
    if (r.U8() != SSH_MSG_KEXINIT) Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType);
    KexInit k;
    // The 16-byte cookie is copied as raw bytes.
    std::memcpy(k.cookie.data(), r.Raw(16).data(), 16);
    // This fixed order of the ten name-lists is the wire order, and Build writes the same order,
    // so a parsed KEXINIT rebuilds to the same fields. Bytes after the reserved field are not
    // checked.
    for (std::string* s : {&k.kex, &k.host_key, &k.cipher_c2s, &k.cipher_s2c, &k.mac_c2s, &k.mac_s2c, &k.comp_c2s,
                           &k.comp_s2c, &k.lang_c2s, &k.lang_s2c})
        *s = r.String();
    k.first_kex_follows = r.Bool();
    k.reserved = r.U32();
    return k;
}

std::vector<std::uint8_t> KexInit::Build() const {
    net::WireWriter w;
    w.U8(SSH_MSG_KEXINIT).Raw(cookie.data(), cookie.size());
    for (const std::string* s :
         {&kex, &host_key, &cipher_c2s, &cipher_s2c, &mac_c2s, &mac_s2c, &comp_c2s, &comp_s2c, &lang_c2s, &lang_s2c})
        w.String(*s);
    w.Bool(first_kex_follows).U32(reserved);
    return w.Take();
}

// An empty list in any category that must be agreed fails at once with that category's error. The
// language lists may be empty.
void CheckOffer(const KexInit& s) {
    if (s.kex.empty()) Fail(SshErrorCode::seKexNegotiation, msg::kKexListEmpty);
    if (s.host_key.empty()) Fail(SshErrorCode::seHostKeyNegotiation, msg::kHostKeyNegotiation);
    if (s.cipher_c2s.empty() || s.cipher_s2c.empty()) Fail(SshErrorCode::seCipherNegotiation, msg::kCipherNegotiation);
    if (s.mac_c2s.empty() || s.mac_s2c.empty()) Fail(SshErrorCode::seMacNegotiation, msg::kMacNegotiation);
    if (s.comp_c2s.empty() || s.comp_s2c.empty())
        Fail(SshErrorCode::seCompressionNegotiation, msg::kCompressionNegotiation);
}

// The client's lists are passed first and the server's second, and each category fails with its
// own error code. Only the key-exchange lists are passed IsKexPseudoName.
NegotiatedAlgorithms NegotiateKexInit(const KexInit& c, const KexInit& s) {
    using E = SshErrorCode;
    NegotiatedAlgorithms n;
    n.kex = Negotiate(c.kex, s.kex, E::seKexNegotiation, msg::kKexNegotiation, IsKexPseudoName);
    n.host_key = Negotiate(c.host_key, s.host_key, E::seHostKeyNegotiation, msg::kHostKeyNegotiation);
    n.cipher_c2s = Negotiate(c.cipher_c2s, s.cipher_c2s, E::seCipherNegotiation, msg::kCipherNegotiation);
    n.cipher_s2c = Negotiate(c.cipher_s2c, s.cipher_s2c, E::seCipherNegotiation, msg::kCipherNegotiation);
    // An authenticating cipher brings its own integrity: that direction's MAC lists are not
    // consulted and its MAC name stays empty.
    if (!CipherIsAead(n.cipher_c2s))
        n.mac_c2s = Negotiate(c.mac_c2s, s.mac_c2s, E::seMacNegotiation, msg::kMacNegotiation);
    if (!CipherIsAead(n.cipher_s2c))
        n.mac_s2c = Negotiate(c.mac_s2c, s.mac_s2c, E::seMacNegotiation, msg::kMacNegotiation);
    // Compression is negotiated in both directions whatever cipher was chosen.
    n.comp_c2s = Negotiate(c.comp_c2s, s.comp_c2s, E::seCompressionNegotiation, msg::kCompressionNegotiation);
    n.comp_s2c = Negotiate(c.comp_s2c, s.comp_s2c, E::seCompressionNegotiation, msg::kCompressionNegotiation);
    return n;
}

}  // namespace quay::ssh
