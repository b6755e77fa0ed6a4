// SSH_MSG_KEXINIT (RFC 4253 7.1): building, parsing and negotiating the ten name-lists.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quay::ssh {

struct KexInit {
    std::array<std::uint8_t, 16> cookie{};
    std::string kex, host_key, cipher_c2s, cipher_s2c, mac_c2s, mac_s2c, comp_c2s, comp_s2c, lang_c2s, lang_s2c;
    bool first_kex_follows = false;
    std::uint32_t reserved = 0;

    // `payload` starts with the message number 20.
    static KexInit Parse(const std::uint8_t* payload, std::size_t len);
    std::vector<std::uint8_t> Build() const;
};

// A direction whose cipher authenticates its own packets has an empty MAC name.
struct NegotiatedAlgorithms {
    std::string kex, host_key, cipher_c2s, cipher_s2c, mac_c2s, mac_s2c, comp_c2s, comp_s2c;
};

// Fails with the list's negotiation message when the server offers an empty list.
void CheckOffer(const KexInit& server);
// Each list in the client's order; no common name fails with that list's message.
NegotiatedAlgorithms NegotiateKexInit(const KexInit& client, const KexInit& server);

}  // namespace quay::ssh
