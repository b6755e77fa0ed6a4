// Fuzzes the item text decoder (prefix, Base64, cipher, digest) and the user record reader.
// First byte: bit 0 picks the password, bits 1-4 the algorithm, bit 5 whether the rest is a
// raw user record (named "u") instead of an item text.
#include <cstddef>
#include <cstdint>

#include "store/engine_error.h"
#include "store/item_codec.h"
#include "store/user_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quay::store;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const quay::crypto::ByteView rest(data + 1, size - 1);
    const std::string password = (mode & 1) ? "pw" : "";
    const auto alg = static_cast<TSymmetricAlgorithm>(((mode >> 1) & 15) % 10);
    try {
        if (mode & 32) {
            DecodeUserRecord(rest, "u");
            return 0;
        }
        if (auto body = DecodeItemText(rest, password, alg)) {
            // What decodes must encode back to a text that decodes to the same body.
            const std::string again = EncodeItemText(*body, password, alg);
            if (DecodeItemText(quay::crypto::AsBytes(again), password, alg) != body) __builtin_trap();
            try {
                DecodeUserRecord(*body, "u");
            } catch (const EEngineError&) {
            }
        }
    } catch (const EEngineError&) {
    }
    return 0;
}
