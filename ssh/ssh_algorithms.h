// The algorithm sets of the SSH server, their wire names in ordinal order, the name-lists
// built from a set, and the negotiation of one list (RFC 4253 7.1: the client's order wins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/ssh_error.h"
#include "store/storage_types.h"

namespace quay::ssh {

enum TKeyExchangeAlgorithm : int {
    keCurve25519Sha256,
    keECDHSha2Nistp521,
    keECDHSha2Nistp384,
    keECDHSha2Nistp256,
    keDHExchSha256,
    keDHGroup16Sha512,
    keDHGroup18Sha512,
    keDHGroup14Sha256,
    keDHGroup14Sha1,
    keDHGroup1Sha1,
    keDHExchSha1,
    // The name curve25519-sha256 had before RFC 8731; some clients still know only it.
    keCurve25519Sha256LibSsh,
    keCount
};

// The symmetric and asymmetric algorithm enumerations are the storage's own.
using store::TSymmetricAlgorithm;
using enum store::TSymmetricAlgorithm;
inline constexpr int saCount = saAES256_gcm + 1;

enum THMACAlgorithm : int {
    hmacSHA2_256_etm,
    hmacSHA2_512_etm,
    hmacSHA2_224_etm,
    hmacSHA2_384_etm,
    hmacSHA2_256,
    hmacSHA2_512,
    hmacSHA2_224,
    hmacSHA2_384,
    hmacSHA1_etm,
    hmacSHA1,
    hmacMD5,
    hmacCount
};

using store::TAsymmetricAlgorithm;
using enum store::TAsymmetricAlgorithm;
inline constexpr int aaCount = aaEC + 1;

enum TSSHAuthentication : int { atPublicKey, atPassword, atKeyboardInteractive };

enum class CompressionMode { None, Zlib, ZlibDelayed };

// A set of enumeration members as a bit mask, bit n for the member of ordinal n.
using AlgorithmSet = std::uint32_t;
constexpr AlgorithmSet SetOf(int member) { return AlgorithmSet{1} << member; }
constexpr bool InSet(AlgorithmSet set, int member) { return (set >> member) & 1u; }

// The engine's default offer: the first 8 key exchange methods, all 10 ciphers of the
// original set and the first 8 MACs.
inline constexpr AlgorithmSet kDefaultKexSet = 0xFF;
inline constexpr AlgorithmSet kDefaultCipherSet = 0x3FF;
inline constexpr AlgorithmSet kDefaultMacSet = 0xFF;
// An offer without what is broken or weak today: no SHA-1 key exchange, no CBC, no 64-bit
// block ciphers, no encrypt-and-MAC beyond hmac-sha2-256/512.
inline constexpr AlgorithmSet kSafeKexSet =
    SetOf(keCurve25519Sha256) | SetOf(keECDHSha2Nistp521) | SetOf(keECDHSha2Nistp384) | SetOf(keECDHSha2Nistp256) |
    SetOf(keDHExchSha256) | SetOf(keDHGroup16Sha512) | SetOf(keDHGroup18Sha512) | SetOf(keDHGroup14Sha256) |
    SetOf(keCurve25519Sha256LibSsh);
inline constexpr AlgorithmSet kSafeCipherSet = SetOf(saChaCha20_Poly1305) | SetOf(saAES128_gcm) | SetOf(saAES256_gcm) |
                                               SetOf(saAES256_ctr) | SetOf(saAES192_ctr) | SetOf(saAES128_ctr);
inline constexpr AlgorithmSet kSafeMacSet =
    SetOf(hmacSHA2_256_etm) | SetOf(hmacSHA2_512_etm) | SetOf(hmacSHA2_256) | SetOf(hmacSHA2_512);
// Signature names that hash with SHA-1.
bool IsSha1Signature(std::string_view name);

const char* KexName(TKeyExchangeAlgorithm a);
const char* CipherName(TSymmetricAlgorithm a);
const char* MacName(THMACAlgorithm a);
const char* CompressionName(CompressionMode c);
// "ssh-rsa", "ssh-dss", "ecdsa": the name of a host key kind in messages.
const char* AsymmetricKindName(TAsymmetricAlgorithm a);

std::optional<TKeyExchangeAlgorithm> KexByName(std::string_view name);
std::optional<TSymmetricAlgorithm> CipherByName(std::string_view name);
std::optional<THMACAlgorithm> MacByName(std::string_view name);
std::optional<CompressionMode> CompressionByName(std::string_view name);
// The kind of key a host-key or public-key algorithm name uses.
std::optional<TAsymmetricAlgorithm> KindOfKeyAlgorithm(std::string_view name);

bool MacIsEtm(THMACAlgorithm a);
// Blowfish, CAST-128 and Triple DES: their keys must be renewed far sooner (RFC 4344 3.2).
bool CipherHas64BitBlocks(TSymmetricAlgorithm a);
// A cipher that authenticates its packets itself: no MAC is negotiated or used with it.
bool CipherIsAead(TSymmetricAlgorithm a);
bool CipherIsAead(std::string_view name);

// Markers that clients and servers put in the key exchange list to announce a protocol
// extension; they are never chosen as a method.
inline constexpr const char* kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kStrictKexServer = "kex-strict-s-v00@openssh.com";
inline constexpr const char* kExtInfoClient = "ext-info-c";
bool IsKexPseudoName(std::string_view name);
bool ListHas(std::string_view list, std::string_view name);

// The wire names of a set's members in ordinal order, joined by ",".
std::string KexList(AlgorithmSet set);
std::string CipherList(AlgorithmSet set);
std::string MacList(AlgorithmSet set);
// The offers with the names today's clients lead with put first (curve25519-sha256 and its
// older alias; chacha20-poly1305 and the two AES-GCM ciphers), then the set's own list
// without them; without `modern_first` the plain lists above.
std::string KexOffer(AlgorithmSet set, bool modern_first);
std::string CipherOffer(AlgorithmSet set, bool modern_first);

std::vector<std::string> SplitNameList(std::string_view list);

// The first name of the client's list that the server's list also holds, passing over
// names for which `skip` is true; no such name fails with `text` followed by
// " (client <-> server)".
std::string Negotiate(std::string_view client, std::string_view server, SshErrorCode code, const char* text,
                      bool (*skip)(std::string_view) = nullptr);

}  // namespace quay::ssh
