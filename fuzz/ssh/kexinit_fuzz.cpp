// Fuzzes KEXINIT parsing and negotiation and the server key exchanger's handling of the
// client's first method message (ECDH init, DH init, group-exchange request and init).
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/pkey.h"
#include "net/wire.h"
#include "ssh/key_exchanger.h"
#include "ssh/ssh_error.h"

using namespace quay;
using namespace quay::ssh;

namespace {
std::shared_ptr<SshKey> HostKey() {
    static auto key = std::make_shared<SshKey>(crypto::PKey::GenerateEc("P-256"));
    return key;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: messages, each a 2-byte length and the payload.
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::size_t off = 0; off + 2 <= size && messages.size() < 4;) {
        const std::size_t n = std::min<std::size_t>((data[off] << 8) | data[off + 1], size - off - 2);
        messages.emplace_back(data + off + 2, data + off + 2 + n);
        off += 2 + n;
    }
    KexParams p;
    p.client_version = "SSH-2.0-fuzz";
    p.server_version = "SSH-2.0-QuaySSH_1.0";
    // The cheaper methods only, so the fuzzer spends its time in parsing, not in big modexps.
    p.kex_list = "curve25519-sha256,ecdh-sha2-nistp256,diffie-hellman-group-exchange-sha256,diffie-hellman-group1-sha1";
    p.host_key_list = "ecdsa-sha2-nistp256";
    p.cipher_list = "aes128-ctr,3des-cbc";
    p.mac_list = "hmac-sha2-256,hmac-sha1-etm@openssh.com";
    p.compression_list = "none,zlib";
    p.host_keys[aaEC] = HostKey();
    TServerKeyExchanger exchanger(p);
    try {
        for (const auto& m : messages) {
            if (m.size() >= 4 && m[0] == 34) {
                // Keep requested group sizes small for speed.
                net::WireReader r(m, "GEX");
                r.U8();
                if (r.U32() > 2048 || r.U32() > 2048) continue;
            }
            exchanger.Handle(m);
        }
    } catch (const EEngineError&) {
    } catch (const net::WireError&) {
    }
    return 0;
}
