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

using store::SSHChannelPermission;
using enum store::SSHChannelPermission;
using store::ChannelPermissionSet;

enum TIPVersion { ivIPv4, ivIPv6, ivIPBoth };

struct TcpConnectionInfo {
    std::string RemoteAddress;
    std::uint16_t RemotePort = 0;
    std::string LocalAddress;
    std::uint16_t LocalPort = 0;
};

// User, Domain, HomePath, UserExtData, SSHChannelPermissions and OSAuthentication come from
// the storage's part, which the login checks fill in.
struct TSSHClientInfo : store::StorageClientInfo {
    TSSHClientInfo() { SSHChannelPermissions = store::kAllChannelPermissions; }
    std::string Version;
    TKeyExchangeAlgorithm KeyExchangeAlgorithm = keCurve25519Sha256;
    TAsymmetricAlgorithm HostKeyAlgorithm = aaRSA;
    std::string HostKeyAlgorithmName;
    AlgorithmSet CiphersClient = 0;
    AlgorithmSet CiphersServer = 0;
    AlgorithmSet HMACAlgorithms = 0;
    TSymmetricAlgorithm CipherClient = saAES256_ctr;
    TSymmetricAlgorithm CipherServer = saAES256_ctr;
    // Meaningless for a direction whose cipher is an AEAD one (CipherIsAead): none is used.
    THMACAlgorithm HMACClient = hmacSHA2_256;
    THMACAlgorithm HMACServer = hmacSHA2_256;
    CompressionMode CompressionClient = CompressionMode::None;
    CompressionMode CompressionServer = CompressionMode::None;
    // Both sides agreed on strict key exchange (sequence numbers restart at every NEWKEYS).
    bool StrictKeyExchange = false;
    TcpConnectionInfo TCPConnection;
};
using TSSHConnectionInfo = TSSHClientInfo;

// Login checks attached to the template: they get the client information (whose User is
// set), the secret and the preset accept flag, and return the final flag.
using UserPassCheck = std::function<bool(TSSHClientInfo&, const std::string& password, bool accept)>;
using UserKeyCheck = std::function<bool(TSSHClientInfo&, const SshKey& key, bool accept)>;

struct TSshConnectionParameters {
    std::string KeyExchangeList;
    std::string HostKeyList;
    std::string CompressionList = "none";
    AlgorithmSet Ciphers = 0x3FF;
    AlgorithmSet HMACs = 0xFF;
    // The cipher offer leads with the AEAD ciphers (the key exchange list is built with it).
    bool ModernAlgorithmsFirst = false;
    std::array<std::shared_ptr<SshKey>, aaCount> HostKeys;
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
    AlgorithmSet Authentications = 3;
    // "ssh-rsa" and "ssh-dss" signatures are offered and accepted.
    bool Sha1Signatures = true;
    bool AllowEmptyPassword = false;
    int TimeoutSeconds = 60;
    // Pause before a refused password or signed key request is answered.
    int AuthFailureDelayMs = limits::kSshAuthFailureDelayMs;
    UserPassCheck CheckUserPass;
    UserKeyCheck CheckUserKey;
    // Asked once a login has succeeded, before the client is told: false when the session
    // caps leave no room (the client is then disconnected). Admits everyone when unset.
    std::function<bool(const TSSHClientInfo&)> AdmitSession;
};

}  // namespace quay::ssh
