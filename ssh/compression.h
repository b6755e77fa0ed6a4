// zlib compression of packet payloads: one deflate stream per direction, flushed with
// Z_PARTIAL_FLUSH after every packet, and a bounded inflater for the receiving side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quay::ssh {

class TDeflater {
public:
    TDeflater();
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
    std::vector<std::uint8_t> Compress(const std::uint8_t* data, std::size_t len);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TInflater {
public:
    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
    // Inflates one packet's payload. Throws EEngineError when the stream is corrupt or the
    // result would exceed the inflated-payload limit.
    std::vector<std::uint8_t> Decompress(const std::uint8_t* data, std::size_t len);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quay::ssh
