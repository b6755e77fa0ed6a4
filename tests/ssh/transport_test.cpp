// Tests of the transport pieces without sockets: packet framing with every cipher and MAC,
// the packet-layer errors, identification lines, negotiation and the group-exchange sizes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "platform/limits.h"
#include "ssh/identification.h"
#include "ssh/kex_init.h"
#include "ssh/kex_methods.h"
#include "ssh/packet_codec.h"
#include "ssh/ssh_algorithms.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_server.h"

namespace quay::ssh {
namespace {

// Adapts crypto::RandomFill to the random source that PacketEncoder takes.
void Random(std::uint8_t* p, std::size_t n) { crypto::RandomFill(p, n); }

// Fills key, IV and MAC key with constant bytes sized from CipherInfo and MacInfo, so an encoder
// built with encrypt=true and a decoder built with encrypt=false share the same material and can
// read each other's packets.
DirectionState Keys(TSymmetricAlgorithm c, THMACAlgorithm m, bool encrypt) {
    DirectionState s;
    const std::vector<std::uint8_t> key(CipherInfo(c).key_len, 0x11), iv(CipherInfo(c).block_len, 0x22),
        mac(MacInfo(m).key_len, 0x33);
    s.cipher = std::make_unique<PacketCipher>(c, encrypt, key, iv);
    s.mac = std::make_unique<PacketMac>(m, mac);
    return s;
}

// Returns the message of an EEngineError thrown by Next, or an empty string when Next returns
// normally, whether or not it yields a packet; other exception types propagate to the test.
std::string ErrorOf(PacketDecoder& d) {
    try {
        d.Next();
    } catch (const EEngineError& e) {
        return e.what();
    }
    return "";
}

// Writes a big-endian length and a padding byte, then zero-fills to `total`; for example,
// Plain(12, 3, 16) gives 00 00 00 0C 03 followed by eleven zero bytes.
std::vector<std::uint8_t> Plain(std::uint32_t len, std::uint8_t padding, std::size_t total) {
    std::vector<std::uint8_t> p(total, 0);
    p[0] = std::uint8_t(len >> 24);
    p[1] = std::uint8_t(len >> 16);
    p[2] = std::uint8_t(len >> 8);
    p[3] = std::uint8_t(len);
    p[4] = padding;
    return p;
}

// Every cipher with a plain and an encrypt-then-MAC MAC, and every MAC with one cipher: three
// payloads of different sizes survive encoding and decoding, in order, with matching sequence.
TEST(PacketCodec, RoundTripsEveryCipherAndMac) {
    std::vector<std::pair<TSymmetricAlgorithm, THMACAlgorithm>> combos;
    // AEAD ciphers are skipped; every other cipher is paired with one MAC over the plain text and
    // one encrypt-then-MAC variant.
    for (int c = 0; c < saCount; ++c) {
        if (CipherIsAead(TSymmetricAlgorithm(c))) continue;  // packet_aead_test
        combos.emplace_back(TSymmetricAlgorithm(c), hmacSHA2_256);
        combos.emplace_back(TSymmetricAlgorithm(c), hmacSHA1_etm);
    }
    // Every MAC, including the ETM ones, is also tried with one CBC cipher.
    for (int m = 0; m < hmacCount; ++m) combos.emplace_back(saAES192_cbc, THMACAlgorithm(m));
    for (const auto& [c, m] : combos) {
        SCOPED_TRACE(std::string(CipherName(c)) + " " + MacName(m));
        PacketEncoder enc(Random);
        PacketDecoder dec;
        enc.SetKeys(Keys(c, m, true));
        dec.SetKeys(Keys(c, m, false));
        const std::vector<std::vector<std::uint8_t>> payloads = {
            {94}, std::vector<std::uint8_t>(37, 5), std::vector<std::uint8_t>(5000, 9)};
        std::vector<std::uint8_t> wire;
        for (const auto& p : payloads) {
            const auto w = enc.Encode(p);
            const std::size_t block = CipherInfo(c).block_len;
            const std::size_t mac_len = MacInfo(m).mac_len;
            // Everything except the MAC, and except the clear 4-byte length under ETM, must fill
            // whole cipher blocks.
            EXPECT_EQ((w.size() - mac_len - (MacIsEtm(m) ? 4 : 0)) % block, 0u);
            if (MacIsEtm(m)) {  // the length field stays readable
                const std::uint32_t len = (w[0] << 24) | (w[1] << 16) | (w[2] << 8) | w[3];
                EXPECT_EQ(len + 4 + mac_len, w.size());
            }
            wire.insert(wire.end(), w.begin(), w.end());
        }
        // Fed in odd pieces, as a socket delivers them.
        for (std::size_t off = 0; off < wire.size(); off += 7)
            dec.Feed(wire.data() + off, std::min<std::size_t>(7, wire.size() - off));
        for (const auto& p : payloads) {
            auto got = dec.Next();
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, p);
        }
        // Once the three packets are read no fourth appears, and the sequence counter has advanced
        // once per decoded packet.
        EXPECT_FALSE(dec.Next().has_value());
        EXPECT_EQ(dec.Sequence(), 3u);
    }
}

// 20000 repeated bytes compress to under 1000 bytes; the second and third packets decode only if
// the inflater keeps its state from the packet before.
TEST(PacketCodec, CompressedPayloadsShareOneStream) {
    PacketEncoder enc(Random);
    PacketDecoder dec;
    enc.SetCompressor(std::make_unique<Deflater>());
    dec.SetDecompressor(std::make_unique<Inflater>());
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> p(20000, std::uint8_t('a' + i));
        const auto w = enc.Encode(p);
        EXPECT_LT(w.size(), 1000u);
        dec.Feed(w.data(), w.size());
        EXPECT_EQ(dec.Next().value(), p);
    }
}

// Hand-made packets without keys (block size 8) and the error each must give.
TEST(PacketCodec, RefusesBadLengthPaddingAndMac) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // Length 13 plus the 4-byte length field makes 17, which is not a multiple of 8; a padding
    // length of 12 cannot fit in a length of 12, which must also hold the padding byte and the
    // payload.
    const std::array<Row, 5> rows = {{
        {"length 0", Plain(0, 4, 8), "Packet size 0 is invalid"},
        {"length 200000", Plain(200000, 4, 8), "Packet size 200000 is invalid"},
        {"not block aligned", Plain(13, 4, 17), "Packet size 13 is invalid"},
        {"padding below 4", Plain(12, 3, 16), "Padding length 3 is invalid"},
        {"padding past the packet", Plain(12, 12, 16), "Padding length 12 is invalid"},
    }};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PacketDecoder d;
        d.Feed(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(ErrorOf(d), row.error);
    }
    // The largest length allowed is accepted (the decoder waits for the rest).
    PacketDecoder d;
    // 133116 + 4 = 133120, a multiple of 8, so this length is accepted; only 8 bytes have arrived,
    // and the decoder reports 133112 still missing.
    const auto max = Plain(133116, 4, 8);
    d.Feed(max.data(), max.size());
    EXPECT_FALSE(d.Next().has_value());
    EXPECT_EQ(d.Missing(), 133120u - 8u);

    for (const THMACAlgorithm m : {hmacSHA2_256, hmacSHA2_256_etm}) {
        PacketEncoder enc(Random);
        PacketDecoder dec;
        enc.SetKeys(Keys(saAES128_ctr, m, true));
        dec.SetKeys(Keys(saAES128_ctr, m, false));
        auto w = enc.Encode(std::vector<std::uint8_t>{2, 0, 0, 0, 0});
        // Flipping the last byte corrupts the MAC, once with the MAC over the plain text and once
        // with encrypt-then-MAC.
        w.back() ^= 1;
        dec.Feed(w.data(), w.size());
        EXPECT_EQ(ErrorOf(dec), "The computed hash verification does not correspond to the recieved");
    }
}

// With CBC and the MAC over the plain text, a first block that decrypts to a bad length and
// a packet whose MAC is wrong end the same way and at the same point: once the most a packet
// can span has arrived, with the MAC error. Nothing tells the sender what the length was.
TEST(PacketCodec, CbcHidesBadLengthsUntilTheLargestPacketHasArrived) {
    const std::size_t mac_len = MacInfo(hmacSHA2_256).mac_len;
    // The most bytes a packet can span: the length field, the largest allowed packet length and
    // the MAC.
    const std::size_t span = 4 + limits::kSshMaxPacketLength + mac_len;
    for (const bool bad_length : {true, false}) {
        SCOPED_TRACE(bad_length ? "bad length" : "bad MAC");
        PacketEncoder enc(Random);
        PacketDecoder dec;
        enc.SetKeys(Keys(saAES128_cbc, hmacSHA2_256, true));
        dec.SetKeys(Keys(saAES128_cbc, hmacSHA2_256, false));
        auto w = enc.Encode(std::vector<std::uint8_t>(100, 7));
        // Under CBC, changing a ciphertext byte of the first block garbles the whole first
        // decrypted block, including the length the decoder reads from it.
        if (bad_length) w[3] ^= 0x40;  // garbles the first block's plain text, length included
        else w.back() ^= 1;
        dec.Feed(w.data(), w.size());
        EXPECT_FALSE(dec.Next().has_value());
        // One byte short of the span produces no error in either case; the final byte below
        // triggers the same MAC error for both.
        const std::vector<std::uint8_t> more(span - w.size() - 1, 0);
        dec.Feed(more.data(), more.size());
        EXPECT_FALSE(dec.Next().has_value());
        const std::uint8_t last = 0;
        dec.Feed(&last, 1);
        EXPECT_EQ(ErrorOf(dec), "The computed hash verification does not correspond to the recieved");
    }
    // CTR and encrypt-then-MAC give nothing away by failing at once, and still do.
    for (const auto& [c, m] : {std::pair{saAES128_ctr, hmacSHA2_256}, std::pair{saAES128_cbc, hmacSHA2_256_etm}}) {
        PacketEncoder enc(Random);
        PacketDecoder dec;
        enc.SetKeys(Keys(c, m, true));
        dec.SetKeys(Keys(c, m, false));
        auto w = enc.Encode(std::vector<std::uint8_t>(100, 7));
        w.back() ^= 1;
        dec.Feed(w.data(), w.size());
        EXPECT_EQ(ErrorOf(dec), "The computed hash verification does not correspond to the recieved");
    }
}

TEST(PacketCodec, BoundsInflatedPayloads) {
    // A short packet of deflated zeros that would inflate far past the limit.
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<std::uint8_t> zeros(300000, 0), out(4096);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_PARTIAL_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    PacketEncoder enc(Random);  // frames the deflated bytes as they are
    const auto w = enc.Encode(out);
    PacketDecoder dec;
    dec.SetDecompressor(std::make_unique<Inflater>());
    dec.Feed(w.data(), w.size());
    EXPECT_EQ(ErrorOf(dec), "Decompressed packet is too large");
}

TEST(Identification, AcceptsVersion2And199Only) {
    struct Row {
        std::string input;
        std::string error;  // empty: accepted
    };
    // Versions 2.0 and 1.99 pass and 1.5 is refused; a banner line ahead of the identification is
    // refused as a format error rather than skipped.
    const std::array<Row, 6> rows = {{
        {"SSH-2.0-OpenSSH_9.2\r\n", ""},
        {"SSH-1.99-Old\n", ""},
        {"SSH-1.5-Ancient\r\n", "The protocol version of server is not compatible for SSH2"},
        {"junk without dashes\r\n", "Format of server version is invalid (junk without dashes)"},
        {"Welcome to our host\r\nSSH-2.0-x\r\n", "Format of server version is invalid (Welcome to our host)"},
        {"SSH-2-x\r\n", "Format of server version is invalid (SSH-2-x)"},
    }};
    for (const auto& [input, error] : rows) {
        SCOPED_TRACE(input);
        std::vector<std::uint8_t> buf(input.begin(), input.end());
        std::string got;
        try {
            CheckIdentification(TakeIdentificationLine(buf).value());
        } catch (const EEngineError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, error);
    }
    // Bytes after the line stay for the packet layer; a long line without LF is refused.
    std::vector<std::uint8_t> buf{'S', 'S', 'H', '-', '2', '.', '0', '-', 'x', '\n', 0, 0, 0, 12};
    EXPECT_EQ(TakeIdentificationLine(buf).value(), "SSH-2.0-x");
    EXPECT_EQ(buf.size(), 4u);
    // A buffer of exactly the limit with no LF yields no line yet, because more bytes may still
    // arrive; one byte more throws.
    std::vector<std::uint8_t> at_limit(limits::kSshMaxIdentificationBytes, 'a'),
        past_limit(limits::kSshMaxIdentificationBytes + 1, 'a');
    EXPECT_FALSE(TakeIdentificationLine(at_limit).has_value());
    EXPECT_THROW(TakeIdentificationLine(past_limit), EEngineError);
}

TEST(Negotiation, ClientOrderWinsAndFailureNamesBothLists) {
    // The client's first entry that the server also lists wins, so aes128-ctr is chosen although
    // the server lists aes256-ctr first.
    EXPECT_EQ(Negotiate("aes128-ctr,aes256-ctr", "aes256-ctr,aes128-ctr", SshErrorCode::seCipherNegotiation,
                        msg::kCipherNegotiation),
              "aes128-ctr");
    KexInit client, server;
    client.kex = "diffie-hellman-group1-sha1";
    // KexList(0xFF) does not contain diffie-hellman-group1-sha1, so key-exchange negotiation fails
    // and the message quotes both lists.
    server.kex = KexList(0xFF);
    client.host_key = server.host_key = "ssh-rsa";
    client.cipher_c2s = client.cipher_s2c = server.cipher_c2s = server.cipher_s2c = "aes128-ctr";
    client.mac_c2s = client.mac_s2c = server.mac_c2s = server.mac_s2c = "hmac-sha1";
    client.comp_c2s = client.comp_s2c = server.comp_c2s = server.comp_s2c = "none";
    try {
        NegotiateKexInit(client, server);
        FAIL() << "negotiated";
    } catch (const EEngineError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid signature algorithm (diffie-hellman-group1-sha1 <-> " + server.kex + ")");
    }
    // Pseudo-names are never chosen, and an AEAD cipher leaves its direction's MAC lists
    // unconsulted (here they have nothing in common).
    client.kex = "kex-strict-s-v00@openssh.com,ext-info-c,diffie-hellman-group14-sha256";
    server.kex += ",kex-strict-s-v00@openssh.com";
    client.cipher_c2s = server.cipher_c2s = "aes128-gcm@openssh.com";
    client.mac_c2s = "hmac-md5";
    NegotiatedAlgorithms n = NegotiateKexInit(client, server);
    // The strict-kex and ext-info entries are passed over even though both sides list the strict
    // one, and the first real method is chosen.
    EXPECT_EQ(n.kex, "diffie-hellman-group14-sha256");
    // With GCM chosen client-to-server, that direction's MAC stays empty, while server-to-client
    // still negotiates hmac-sha1.
    EXPECT_EQ(n.mac_c2s, "");
    EXPECT_EQ(n.mac_s2c, "hmac-sha1");
    client.cipher_c2s = server.cipher_c2s = "aes128-ctr";
    // Once CTR replaces GCM, the MAC lists hmac-md5 and hmac-sha1 must match and do not, so
    // negotiation throws.
    EXPECT_THROW(NegotiateKexInit(client, server), EEngineError);
    // A KEXINIT survives its own encoding.
    const auto bytes = server.Build();
    EXPECT_EQ(KexInit::Parse(bytes.data(), bytes.size()).kex, server.kex);
}

TEST(Algorithms, DefaultOffersInOrdinalOrder) {
    // Each bit of the mask selects one method in ordinal order; 0xFF selects the eight
    // key-exchange methods listed here.
    EXPECT_EQ(KexList(0xFF),
              "curve25519-sha256,ecdh-sha2-nistp521,ecdh-sha2-nistp384,ecdh-sha2-nistp256,"
              "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
              "diffie-hellman-group14-sha256");
    EXPECT_EQ(CipherList(0x3FF),
              "aes256-ctr,aes192-ctr,aes128-ctr,blowfish-ctr,aes256-cbc,aes192-cbc,aes128-cbc,blowfish-cbc,"
              "cast128-cbc,3des-cbc");
    EXPECT_EQ(MacList(0xFF),
              "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-224-etm@openssh.com,"
              "hmac-sha2-384-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha2-224,hmac-sha2-384");
    // The modern offers lead with their names once, whether the set holds them or not.
    EXPECT_EQ(KexOffer(0xFF, false), KexList(0xFF));
    // Mask 0x3 holds curve25519-sha256 and ecdh-sha2-nistp521; the modern offer adds the
    // libssh.org alias right after curve25519.
    EXPECT_EQ(KexOffer(0x3, true), "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp521");
    // find equals rfind only when the alias appears once or not at all, so the full set cannot
    // repeat it.
    EXPECT_EQ(KexOffer((1u << keCount) - 1, true).find("@libssh.org"),
              KexOffer((1u << keCount) - 1, true).rfind("@libssh.org"));
    EXPECT_EQ(CipherOffer(0x3FF, false), CipherList(0x3FF));
    // The modern cipher offer puts chacha20 and both GCM names first even though the set holds
    // only aes128-gcm, and aes128-gcm is not listed again at its own position.
    EXPECT_EQ(CipherOffer(SetOf(saAES128_gcm) | SetOf(saAES128_ctr), true),
              "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr");
}

TEST(KeyExchange, GroupExchangeSizeRule) {
    // Columns are requested bits, client maximum and expected group size: 5000 rounds up to 6144
    // and 7000 to 8192, while a request above the maximum (8192 against 4096) is capped at 4096.
    const std::array<std::array<std::uint32_t, 3>, 6> rows = {{
        {2048, 8192, 2048},
        {4096, 8192, 4096},
        {7000, 8192, 8192},
        {3072, 4096, 3072},
        {5000, 8192, 6144},
        {8192, 4096, 4096},
    }};
    for (const auto& [n, max, bits] : rows) EXPECT_EQ(GroupExchangeBits(n, max), int(bits)) << n << "/" << max;
}

TEST(KeyExchange, DhRefusesPeerValuesOutsideTheGroup) {
    const DhGroup group = FixedGroup(1024);
    DhKeyPair pair(group, 64);
    BnPtr zero(BN_new()), p(BN_dup(group.p.get()));
    // Zero and p itself both lie outside the range the group accepts for a peer value, and each is
    // refused with the same message.
    for (const BIGNUM* bad : {zero.get(), p.get()}) {
        try {
            pair.Agree(bad);
            ADD_FAILURE() << "agreed";
        } catch (const EEngineError& e) {
            EXPECT_STREQ(e.what(), "Client kex \"e\" is out of range");
        }
    }
    // An all-zero X25519 share (a small-order point) is refused.
    EcdhKeyPair x("X25519");
    EXPECT_THROW(x.Agree(std::string(32, '\0')), EEngineError);
}

TEST(ServerOptions, RekeyLimitIsNormalisedAndScaled) {
    TSSHServer server;
    struct Row {
        const char* input;
        const char* normalised;
        std::uint64_t bytes;
    };
    // Blanks are trimmed and the unit is upper-cased, a trailing "bytes" and a second unit letter
    // are dropped, and a bare number is scaled by 1024, so "10" gives 10240.
    const std::array<Row, 6> rows = {{
        {"", "", 0},
        {" 1m ", "1M", 1048576},
        {"1.5Gbytes", "1.5G", 1610612736},
        {"2k", "2K", 2048},
        {"10", "10", 10240},
        {"1MK", "1M", 1048576},
    }};
    for (const auto& [input, normalised, bytes] : rows) {
        server.Options().SetRekeyLimit(input);
        EXPECT_EQ(server.Options().RekeyLimit(), normalised);
        EXPECT_EQ(RekeyLimitBytes(server.Options().RekeyLimit()), bytes) << input;
    }
}

}  // namespace
}  // namespace quay::ssh
