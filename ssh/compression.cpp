// zlib streams for the "zlib" and "zlib@openssh.com" methods.
#include "ssh/compression.h"

#include <zlib.h>

#include <algorithm>

#include "platform/limits.h"
#include "ssh/ssh_error.h"

namespace quay::ssh {

// Owns the one deflate stream of this direction. It persists across Compress calls, so each packet
// is compressed against the history of the ones before it.
struct Deflater::Impl {
    z_stream z{};
};

Deflater::Deflater() : impl_(std::make_unique<Impl>()) {
    if (deflateInit(&impl_->z, Z_DEFAULT_COMPRESSION) != Z_OK)
        Fail(TEngineErrorCode::seInternalError, "deflateInit failed");
}

Deflater::~Deflater() { deflateEnd(&impl_->z); }

std::vector<std::uint8_t> Deflater::Compress(const std::uint8_t* data, std::size_t len) {
    // Starts at zlib's worst-case size for this input plus 64 spare bytes, which leave room for
    // the flush marker that the bound does not count.
    std::vector<std::uint8_t> out(deflateBound(&impl_->z, static_cast<uLong>(len)) + 64);
    z_stream& z = impl_->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(len);
    std::size_t produced = 0;
    while (true) {
        // Grows only after a round that filled the buffer exactly, so deflate is never called with
        // zero output space.
        if (produced == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        // A partial flush emits everything given so far, so the peer can decode this packet on its
        // own, while the stream and its history carry on.
        const int rc = deflate(&z, Z_PARTIAL_FLUSH);
        produced = out.size() - z.avail_out;
        // Z_BUF_ERROR only means no progress could be made this round. It is not fatal here,
        // because the loop either grows the buffer or ends.
        if (rc != Z_OK && rc != Z_BUF_ERROR) Fail(TEngineErrorCode::seInternalError, "deflate failed");
        // Done once all input is taken and deflate left space unused, meaning it had nothing more
        // to emit. A full buffer may hide more output.
        if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    out.resize(produced);
    return out;
}

struct Inflater::Impl {
    z_stream z{};
};

Inflater::Inflater() : impl_(std::make_unique<Impl>()) {
    if (inflateInit(&impl_->z) != Z_OK) Fail(TEngineErrorCode::seInternalError, "inflateInit failed");
}

Inflater::~Inflater() { inflateEnd(&impl_->z); }

std::vector<std::uint8_t> Inflater::Decompress(const std::uint8_t* data, std::size_t len) {
    // Starts at four times the input plus 256 bytes, capped at one past the limit. A 100-byte
    // payload starts at 656 bytes. The extra byte lets an overrun be seen.
    std::vector<std::uint8_t> out(std::min<std::size_t>(len * 4 + 256, limits::kSshMaxInflatedPayload + 1));
    z_stream& z = impl_->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(len);
    std::size_t produced = 0;
    while (true) {
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        produced = out.size() - z.avail_out;
        // SECURITY: a payload may not inflate without bound (deflate reaches ~1000:1).
        if (produced > limits::kSshMaxInflatedPayload)
            Fail(SshErrorCode::seDecompressionFailed, msg::kDecompressionFailed);
        // After a sync flush of a whole packet, Z_BUF_ERROR with no input left is the normal end.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // all input consumed
        // Any other result besides Z_OK, Z_STREAM_END included, is treated as the end of usable
        // data.
        if (rc != Z_OK) Fail(SshErrorCode::seEndOfData, msg::kEndOfData);
        if (z.avail_in == 0 && z.avail_out != 0) break;
        // Doubles up to one past the limit. Once that size fills, the check above fails first, so
        // the buffer never grows beyond it.
        if (z.avail_out == 0) out.resize(std::min(out.size() * 2, limits::kSshMaxInflatedPayload + 1));
    }
    out.resize(produced);
    return out;
}

}  // namespace quay::ssh
