// zlib compression of packet payloads: one deflate stream per direction, flushed with
// Z_PARTIAL_FLUSH after every packet, and a bounded inflater for the receiving side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quay::ssh {

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    std::vector<std::uint8_t> Compress(const std::uint8_t* data, std::size_t len);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    // Inflates one packet's payload. Throws EEngineError when the stream is corrupt or the
    // result would exceed the inflated-payload limit.
    std::vector<std::uint8_t> Decompress(const std::uint8_t* data, std::size_t len);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quay::ssh
