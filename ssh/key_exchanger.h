// The server side of one key exchange (RFC 4253 7-8, RFC 4419, RFC 5656, RFC 8731): the
// KEXINIT pair, the method's messages, the signed exchange hash and the new keys. The
// exchanger only computes; the transport sends what it returns and switches the keys.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ssh/host_key.h"
#include "ssh/kex_init.h"
#include "ssh/kex_methods.h"
#include "ssh/packet_codec.h"

namespace quay::ssh {

struct KexParams {
    std::string client_version, server_version;
    // The server's offer.
    std::string kex_list, host_key_list, cipher_list, mac_list, compression_list;
    std::array<std::shared_ptr<SshKey>, aaCount> host_keys;
    // Empty for the first exchange; the first exchange hash afterwards.
    std::vector<std::uint8_t> session_id;
};

// The cipher and MAC state of one direction from the exchange's K (as an mpint), H and the
// session identifier (RFC 4253 7.2: IV, key and MAC key with the letters A, C, E from client
// to server and B, D, F from server to client). An AEAD cipher takes no MAC (`mac` empty).
DirectionState DeriveDirection(crypto::DigestAlg digest, const std::vector<std::uint8_t>& k_mpint,
                               const std::vector<std::uint8_t>& h, const std::vector<std::uint8_t>& session_id,
                               const std::string& cipher, const std::string& mac, bool client_to_server, bool encrypt);

class TServerKeyExchanger {
public:
    enum ExchangeStatus {
        ksIdle = 0,
        ksKexInitSent = 1,
        ksWaitDhInit = 2,
        ksWaitGexRequest = 3,
        ksWaitGexInit = 4,
        ksWaitEcdhInit = 5,
        ksNewKeysSent = 6,
        ksDone = 7,
    };

    explicit TServerKeyExchanger(KexParams params);

    // The server's KEXINIT; sets status 1.
    std::vector<std::uint8_t> MakeKexInit();
    // Handles one message (20..49) of the exchange; returns the payloads to send in order.
    // After the method's reply NewKeysDue() is true: the caller sends NEWKEYS, switches its
    // outgoing keys with TakeOutgoing() and calls NewKeysSent().
    std::vector<std::vector<std::uint8_t>> Handle(const std::vector<std::uint8_t>& payload);
    bool NewKeysDue() const { return newkeys_due_; }
    void NewKeysSent();
    DirectionState TakeOutgoing();
    DirectionState TakeIncoming();

    ExchangeStatus Status() const { return status_; }
    const NegotiatedAlgorithms& Negotiated() const { return names_; }
    const std::vector<std::uint8_t>& SessionId() const { return params_.session_id; }
    bool ClientExtInfo() const { return client_ext_info_; }
    // The client's KEXINIT announced strict key exchange (meaningful in the first exchange).
    bool ClientStrictKex() const { return client_strict_kex_; }

private:
    void OnClientKexInit(const std::vector<std::uint8_t>& payload);
    std::vector<std::uint8_t> ReplyEcdh(const std::vector<std::uint8_t>& payload);
    std::vector<std::uint8_t> ReplyDh(const std::vector<std::uint8_t>& payload, std::uint8_t reply_type);
    std::vector<std::uint8_t> ReplyGexGroup(const std::vector<std::uint8_t>& payload);
    // Signs H with the negotiated host key, derives the keys and returns the reply head.
    std::vector<std::uint8_t> Finish(const std::vector<std::uint8_t>& hash_input,
                                     const std::vector<std::uint8_t>& k_mpint);
    const SshKey& HostKey() const;

    KexParams params_;
    ExchangeStatus status_ = ksIdle;
    std::vector<std::uint8_t> server_kexinit_, client_kexinit_;
    NegotiatedAlgorithms names_;
    TKeyExchangeAlgorithm method_ = keCurve25519Sha256;
    bool client_ext_info_ = false;
    bool client_strict_kex_ = false;
    bool newkeys_due_ = false;
    std::uint32_t gex_min_ = 1024, gex_n_ = 2048, gex_max_ = 8192;
    DhGroup group_;
    std::unique_ptr<DhKeyPair> dh_;
    std::vector<std::uint8_t> signature_blob_;
    DirectionState out_, in_;
};

}  // namespace quay::ssh
