// Wire-name tables of the algorithm sets and list negotiation.
#include "ssh/ssh_algorithms.h"

#include <array>
#include <initializer_list>

namespace quay::ssh {
namespace {

// Entry i is the wire name of the key exchange member with ordinal i. Find, JoinSet and KexName
// all index by ordinal, so a new method goes into the enumeration and into this table at the same
// position.
constexpr std::array<const char*, keCount> kKexNames = {
    "curve25519-sha256",
    "ecdh-sha2-nistp521",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp256",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group14-sha256",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group1-sha1",
    "diffie-hellman-group-exchange-sha1",
    "curve25519-sha256@libssh.org",
};

// Sized by saCount and indexed by the storage's symmetric ordinals, so the order must follow that
// enumeration. For example, CipherByName("aes128-ctr") returns the member of ordinal 2.
constexpr std::array<const char*, saCount> kCipherNames = {
    "aes256-ctr",
    "aes192-ctr",
    "aes128-ctr",
    "blowfish-ctr",
    "aes256-cbc",
    "aes192-cbc",
    "aes128-cbc",
    "blowfish-cbc",
    "cast128-cbc",
    "3des-cbc",
    "chacha20-poly1305@openssh.com",
    "aes128-gcm@openssh.com",
    "aes256-gcm@openssh.com",
};

constexpr std::array<const char*, hmacCount> kMacNames = {
    "hmac-sha2-256-etm@openssh.com",
    "hmac-sha2-512-etm@openssh.com",
    "hmac-sha2-224-etm@openssh.com",
    "hmac-sha2-384-etm@openssh.com",
    "hmac-sha2-256",
    "hmac-sha2-512",
    "hmac-sha2-224",
    "hmac-sha2-384",
    "hmac-sha1-etm@openssh.com",
    "hmac-sha1",
    "hmac-md5",
};

template <typename E, std::size_t N>
std::optional<E> Find(const std::array<const char*, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

template <std::size_t N>
std::string JoinSet(const std::array<const char*, N>& names, AlgorithmSet set) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (!InSet(set, static_cast<int>(i))) continue;
        if (!out.empty()) out += ',';
        out += names[i];
    }
    return out;
}

// Puts the members `first` (those of them in `set` or not) ahead of the rest of the set.
template <std::size_t N>
std::string ModernFirst(const std::array<const char*, N>& names, AlgorithmSet set, std::initializer_list<int> first) {
    std::string out;
    for (int m : first) {
        if (!out.empty()) out += ',';
        out += names[static_cast<std::size_t>(m)];
        // Clearing each leading member from the set keeps JoinSet from listing it a second time.
        set &= ~SetOf(m);
    }
    const std::string rest = JoinSet(names, set);
    // The comma is added only when both parts are non-empty. CipherOffer on kSafeCipherSet gives
    // the three AEAD names, then "aes256-ctr,aes192-ctr,aes128-ctr".
    if (!rest.empty()) out += (out.empty() ? "" : ",") + rest;
    return out;
}

}  // namespace

// std::array::at throws std::out_of_range for an ordinal outside the table, such as keCount.
const char* KexName(TKeyExchangeAlgorithm a) { return kKexNames.at(a); }
const char* CipherName(TSymmetricAlgorithm a) { return kCipherNames.at(a); }
const char* MacName(THMACAlgorithm a) { return kMacNames.at(a); }

// Every mode other than the two zlib variants, None included, gives "none". CompressionByName maps
// the three names back.
const char* CompressionName(CompressionMode c) {
    switch (c) {
        case CompressionMode::Zlib: return "zlib";
        case CompressionMode::ZlibDelayed: return "zlib@openssh.com";
        default: return "none";
    }
}

// Every kind other than DSA and RSA falls through to "ecdsa".
const char* AsymmetricKindName(TAsymmetricAlgorithm a) {
    switch (a) {
        case aaDSA: return "ssh-dss";
        case aaRSA: return "ssh-rsa";
        default: return "ecdsa";
    }
}

std::optional<TKeyExchangeAlgorithm> KexByName(std::string_view name) {
    return Find<TKeyExchangeAlgorithm>(kKexNames, name);
}
std::optional<TSymmetricAlgorithm> CipherByName(std::string_view name) {
    return Find<TSymmetricAlgorithm>(kCipherNames, name);
}
std::optional<THMACAlgorithm> MacByName(std::string_view name) { return Find<THMACAlgorithm>(kMacNames, name); }

std::optional<CompressionMode> CompressionByName(std::string_view name) {
    if (name == "none") return CompressionMode::None;
    if (name == "zlib") return CompressionMode::Zlib;
    if (name == "zlib@openssh.com") return CompressionMode::ZlibDelayed;
    return std::nullopt;
}

// The rsa-sha2 names map to RSA, and ssh-ed25519 counts as aaEC, so an Ed25519 key shares the EC
// kind.
std::optional<TAsymmetricAlgorithm> KindOfKeyAlgorithm(std::string_view name) {
    if (name == "ssh-rsa" || name == "rsa-sha2-256" || name == "rsa-sha2-512") return aaRSA;
    if (name == "ssh-dss") return aaDSA;
    if (name.starts_with("ecdsa-sha2-") || name == "ssh-ed25519") return aaEC;
    return std::nullopt;
}

bool MacIsEtm(THMACAlgorithm a) {
    return a == hmacSHA2_256_etm || a == hmacSHA2_512_etm || a == hmacSHA2_224_etm || a == hmacSHA2_384_etm ||
           a == hmacSHA1_etm;
}

bool IsSha1Signature(std::string_view name) { return name == "ssh-rsa" || name == "ssh-dss"; }

bool CipherHas64BitBlocks(TSymmetricAlgorithm a) {
    return a == saBlowfish_ctr || a == saBlowfish_cbc || a == saCast128_cbc || a == saTripleDES_cbc;
}

bool CipherIsAead(TSymmetricAlgorithm a) { return a == saChaCha20_Poly1305 || a == saAES128_gcm || a == saAES256_gcm; }

bool CipherIsAead(std::string_view name) {
    const auto a = CipherByName(name);
    return a && CipherIsAead(*a);
}

// "ext-info-s" is compared as a literal; the other three names come from the header's constants.
bool IsKexPseudoName(std::string_view name) {
    return name == kStrictKexClient || name == kStrictKexServer || name == kExtInfoClient || name == "ext-info-s";
}

// An empty list yields no names, so the result is false.
bool ListHas(std::string_view list, std::string_view name) {
    for (const auto& n : SplitNameList(list))
        if (n == name) return true;
    return false;
}

std::string KexList(AlgorithmSet set) { return JoinSet(kKexNames, set); }
std::string CipherList(AlgorithmSet set) { return JoinSet(kCipherNames, set); }
std::string MacList(AlgorithmSet set) { return JoinSet(kMacNames, set); }

std::string KexOffer(AlgorithmSet set, bool modern_first) {
    if (!modern_first) return KexList(set);
    return ModernFirst(kKexNames, set, {keCurve25519Sha256, keCurve25519Sha256LibSsh});
}

std::string CipherOffer(AlgorithmSet set, bool modern_first) {
    if (!modern_first) return CipherList(set);
    return ModernFirst(kCipherNames, set, {saChaCha20_Poly1305, saAES128_gcm, saAES256_gcm});
}

// Splits on every comma without trimming. "a,,b" gives "a", "" and "b", and a trailing comma adds
// an empty last name. Only an empty list gives no names.
std::vector<std::string> SplitNameList(std::string_view list) {
    std::vector<std::string> out;
    if (list.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        out.emplace_back(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The client's order decides: the whole server list is searched for each client name in turn.
// Client "aes128-ctr,aes256-ctr" against server "aes256-ctr,aes128-ctr" picks "aes128-ctr".
std::string Negotiate(std::string_view client, std::string_view server, SshErrorCode code, const char* text,
                      bool (*skip)(std::string_view)) {
    const auto server_names = SplitNameList(server);
    for (const auto& name : SplitNameList(client)) {
        if (skip && skip(name)) continue;
        for (const auto& s : server_names)
            if (name == s) return name;
    }
    // Reached only when nothing matched, empty lists included. Fail throws, so no name is ever
    // returned empty from here.
    Fail(code, std::string(text) + " (" + std::string(client) + " <-> " + std::string(server) + ")");
}

}  // namespace quay::ssh
