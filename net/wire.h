// Bounds-checked reader and writer for the SSH wire encoding (RFC 4251 section 5):
// big-endian integers, length-prefixed strings, mpints and name-lists. Used by the SSH
// transport, the SFTP server and the storage's user records. A short read is an error,
// never zeros; the reader is named after the message it reads so errors say which one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quay::net {

// A message that does not match its format. The kind tells a message cut short from one
// with bytes left over, which some callers answer differently.
class WireError : public std::runtime_error {
public:
    enum class Kind { kTruncated, kTrailingBytes };
    WireError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind ErrorKind() const { return kind_; }

private:
    Kind kind_;
};

class WireReader {
public:
    WireReader(const std::uint8_t* data, std::size_t size, std::string_view what = "message")
        : data_(data), size_(size), what_(what) {}
    explicit WireReader(const std::vector<std::uint8_t>& v, std::string_view what = "message")
        : WireReader(v.data(), v.size(), what) {}
    WireReader(std::string_view s, std::string_view what = "message")
        : WireReader(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), what) {}

    std::size_t Remaining() const { return size_ - pos_; }
    std::size_t Position() const { return pos_; }
    bool Empty() const { return pos_ == size_; }

    std::uint8_t U8() {
        Need(1);
        return data_[pos_++];
    }
    bool Bool() { return U8() != 0; }
    std::uint32_t U32() {
        Need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
        return v;
    }
    std::uint64_t U64() {
        Need(8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
        return v;
    }
    // A string's bytes as a view into the buffer (valid while the buffer lives).
    std::string_view StringView() {
        const std::uint32_t n = U32();
        Need(n);
        std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string String() { return std::string(StringView()); }
    std::vector<std::uint8_t> Bytes() {
        auto s = StringView();
        return {s.begin(), s.end()};
    }
    // Raw bytes without a length prefix.
    std::string_view Raw(std::size_t n) {
        Need(n);
        std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::vector<std::string> NameList() {
        std::vector<std::string> names;
        const std::string_view s = StringView();
        if (s.empty()) return names;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = s.find(',', start);
            names.emplace_back(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return names;
    }
    // Throws when bytes are left over after the last field of a message.
    void ExpectEnd() const {
        if (pos_ != size_)
            throw WireError(WireError::Kind::kTrailingBytes,
                            "Extra bytes at end of " + what_ + " (" + std::to_string(size_ - pos_) + " left)");
    }

private:
    void Need(std::size_t n) const {
        if (size_ - pos_ < n)
            throw WireError(WireError::Kind::kTruncated, "Malformed " + what_ + ": expected " + std::to_string(n) +
                                                             " bytes remaining, only " + std::to_string(size_ - pos_) +
                                                             " left");
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::string what_;
};

class WireWriter {
public:
    WireWriter& U8(std::uint8_t v) {
        buf_.push_back(v);
        return *this;
    }
    WireWriter& Bool(bool v) { return U8(v ? 1 : 0); }
    WireWriter& U32(std::uint32_t v) {
        for (int i = 3; i >= 0; --i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    WireWriter& U64(std::uint64_t v) {
        for (int i = 7; i >= 0; --i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    WireWriter& String(std::string_view s) {
        U32(static_cast<std::uint32_t>(s.size()));
        return Raw(s);
    }
    WireWriter& String(const std::vector<std::uint8_t>& b) {
        U32(static_cast<std::uint32_t>(b.size()));
        buf_.insert(buf_.end(), b.begin(), b.end());
        return *this;
    }
    WireWriter& Raw(std::string_view s) {
        buf_.insert(buf_.end(), s.begin(), s.end());
        return *this;
    }
    WireWriter& Raw(const std::uint8_t* p, std::size_t n) {
        buf_.insert(buf_.end(), p, p + n);
        return *this;
    }
    WireWriter& NameList(const std::vector<std::string>& names) {
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) joined += ',';
            joined += names[i];
        }
        return String(joined);
    }
    // An unsigned big number given as big-endian magnitude bytes, written as an mpint:
    // leading zero bytes dropped, one zero byte added when the top bit is set.
    WireWriter& MPIntUnsigned(const std::uint8_t* p, std::size_t n) {
        while (n > 0 && *p == 0) {
            ++p;
            --n;
        }
        const bool pad = n > 0 && (p[0] & 0x80);
        U32(static_cast<std::uint32_t>(n + (pad ? 1 : 0)));
        if (pad) buf_.push_back(0);
        return Raw(p, n);
    }

    const std::vector<std::uint8_t>& Data() const { return buf_; }
    std::vector<std::uint8_t>& Data() { return buf_; }
    std::vector<std::uint8_t> Take() { return std::move(buf_); }
    std::size_t Size() const { return buf_.size(); }

private:
    std::vector<std::uint8_t> buf_;
};

}  // namespace quay::net
