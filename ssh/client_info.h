// What the server knows of one SSH client and the per-server connection template that
// every new connection copies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/limits.h"
#include "ssh/host_key.h"
#include "ssh/ssh_algorithms.h"
#include "store/storage_types.h"

namespace quay::ssh {

using store::TSSHChannelPermission;
using enum store::TSSHChannelPermission;
using store::TSSHChannelPermissions;

enum TIPVersion { ivIPv4, ivIPv6, ivIPBoth };

struct TTCPConnectionInfo {
    std::string RemoteAddress;
    std::uint16_t RemotePort = 0;
    std::string LocalAddress;
    std::uint16_t LocalPort = 0;
};

// User, Domain, HomePath, UserExtData, SSHChannelPermissions and OSAuthentication come from
// the storage's part, which the login checks fill in.
struct TSSHClientInfo : store::TStorageClientInfo {
    TSSHClientInfo() { SSHChannelPermissions = store::kAllChannelPermissions; }
    std::string Version;
    TKeyExchangeAlgorithm KeyExchangeAlgorithm = keCurve25519Sha256;
    TAsymmetricAlgorithm HostKeyAlgorithm = aaRSA;
    std::string HostKeyAlgorithmName;
    TAlgorithmSet CiphersClient = 0;
    TAlgorithmSet CiphersServer = 0;
    TAlgorithmSet HMACAlgorithms = 0;
    TSymmetricAlgorithm CipherClient = saAES256_ctr;
    TSymmetricAlgorithm CipherServer = saAES256_ctr;
    // Meaningless for a direction whose cipher is an AEAD one (CipherIsAead): none is used.
    THMACAlgorithm HMACClient = hmacSHA2_256;
    THMACAlgorithm HMACServer = hmacSHA2_256;
    TCompression CompressionClient = TCompression::None;
    TCompression CompressionServer = TCompression::None;
    // Both sides agreed on strict key exchange (sequence numbers restart at every NEWKEYS).
    bool StrictKeyExchange = false;
    TTCPConnectionInfo TCPConnection;
};
using TSSHConnectionInfo = TSSHClientInfo;

// Login checks attached to the template: they get the client information (whose User is
// set), the secret and the preset accept flag, and return the final flag.
using TCheckUserPass = std::function<bool(TSSHClientInfo&, const std::string& password, bool accept)>;
using TCheckUserKey = std::function<bool(TSSHClientInfo&, const TSshKey& key, bool accept)>;

struct TSshConnectionParameters {
    std::string KeyExchangeList;
    std::string HostKeyList;
    std::string CompressionList = "none";
    TAlgorithmSet Ciphers = 0x3FF;
    TAlgorithmSet HMACs = 0xFF;
    // The cipher offer leads with the AEAD ciphers (the key exchange list is built with it).
    bool ModernAlgorithmsFirst = false;
    std::array<std::shared_ptr<TSshKey>, aaCount> HostKeys;
    std::uint32_t WindowSize = 1048576;
    std::uint32_t MaxPacketSize = 131072;
    std::uint64_t RekeyLimitBytes = 0;
    int ClientAliveInterval = 0;
    int ClientAliveCountMax = 3;
    TIPVersion IPVersion = ivIPv4;
    std::string Banner;
    std::string ServerVersion = "SSH-2.0-QuaySSH_1.0";
    bool CheckMac = true;
    bool AllowShell = true;
    int IgnoreRate = 0;
    TAlgorithmSet Authentications = 3;
    bool AllowEmptyPassword = false;
    int TimeoutSeconds = 60;
    // Pause before a refused password or signed key request is answered.
    int AuthFailureDelayMs = limits::kSshAuthFailureDelayMs;
    TCheckUserPass CheckUserPass;
    TCheckUserKey CheckUserKey;
};

}  // namespace quay::ssh
