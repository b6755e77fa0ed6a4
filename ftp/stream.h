// File streams that the application hands to the engine for downloads and uploads. The
// engine owns a stream once it has it and positions it before the transfer.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quay::ftp {

class Stream {
public:
    virtual ~Stream() = default;
    virtual std::int64_t Size() = 0;
    virtual std::int64_t Position() = 0;
    virtual void Seek(std::int64_t pos) = 0;
    // Reads up to n bytes at the position; 0 at the end.
    virtual std::size_t Read(void* buf, std::size_t n) = 0;
    virtual void Write(const void* buf, std::size_t n) = 0;
    // A file descriptor the engine may send from directly, or -1.
    virtual int NativeHandle() const { return -1; }
};

// Raised by a store handler asked to create a file that already exists.
class EFileExists : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string data) : data_(data.begin(), data.end()) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    std::int64_t Position() override { return pos_; }
    void Seek(std::int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
    std::size_t Read(void* buf, std::size_t n) override {
        if (pos_ >= Size()) return 0;
        n = std::min<std::size_t>(n, data_.size() - static_cast<std::size_t>(pos_));
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += static_cast<std::int64_t>(n);
        return n;
    }
    void Write(const void* buf, std::size_t n) override {
        if (static_cast<std::size_t>(pos_) + n > data_.size()) data_.resize(static_cast<std::size_t>(pos_) + n);
        std::memcpy(data_.data() + pos_, buf, n);
        pos_ += static_cast<std::int64_t>(n);
    }
    std::string Data() const { return {data_.begin(), data_.end()}; }

private:
    std::vector<char> data_;
    std::int64_t pos_ = 0;
};

}  // namespace quay::ftp
