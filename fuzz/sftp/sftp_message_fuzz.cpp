// Feeds arbitrary bytes to an SFTP session as its channel stream, after an INIT whose
// version comes from the first byte. Files are made in a private temporary home.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ssh/sftp_handler.h"

namespace {

class MemoryStream : public quay::ssh::IChannelStream {
public:
    MemoryStream(const std::uint8_t* p, std::size_t n) : in_(p, p + n) {}
    bool WaitReadable() override { return pos_ < in_.size(); }
    std::size_t ReadFully(std::uint8_t* buf, std::size_t n) override {
        const std::size_t k = std::min(n, in_.size() - pos_);
        std::memcpy(buf, in_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    bool WriteAll(const std::uint8_t*, std::size_t n) override {
        written_ += n;
        return true;
    }
    void Disconnect() override {}

private:
    std::vector<std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::size_t written_ = 0;
};

// The private home, removed again when the process ends.
class TempHome {
public:
    TempHome() {
        char tmpl[] = "/tmp/quay-sftp-fuzz-XXXXXX";
        if (const char* made = mkdtemp(tmpl)) path_ = made;
    }
    ~TempHome() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string Home() {
    static TempHome home;
    return home.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<std::uint8_t> stream = {0, 0, 0, 5, 1, 0, 0, 0, static_cast<std::uint8_t>(data[0] % 7)};
    stream.insert(stream.end(), data + 1, data + size);
    static quay::ssh::TSFTPServer server;
    MemoryStream s(stream.data(), stream.size());
    quay::ssh::TSFTPServerHandler handler(server, s, "fuzz", Home());
    handler.Run();
    // Keep the home small between runs.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Home(), ec)) std::filesystem::remove_all(e.path(), ec);
    return 0;
}
