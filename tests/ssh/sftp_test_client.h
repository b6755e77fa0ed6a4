// A raw SFTP client for tests: writes requests byte by byte and hands back replies to be
// pinned exactly. Runs a TSFTPServerHandler over an in-memory pipe on its own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/wire.h"
#include "ssh/sftp_handler.h"

namespace quay::ssh::test {

// One direction of the pipe.
class ByteQueue {
public:
    void Push(const std::uint8_t* p, std::size_t n) {
        std::lock_guard g(m_);
        q_.insert(q_.end(), p, p + n);
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard g(m_);
        closed_ = true;
        cv_.notify_all();
    }
    bool WaitReadable() {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return !q_.empty() || closed_; });
        return !q_.empty();
    }
    // Waits up to `timeout` for n bytes; returns how many were taken.
    std::size_t Pop(std::uint8_t* out, std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock g(m_);
        cv_.wait_for(g, timeout, [&] { return q_.size() >= n || closed_; });
        const std::size_t k = std::min(n, q_.size());
        std::copy(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(k), out);
        q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(k));
        return k;
    }
    bool Closed() {
        std::lock_guard g(m_);
        return closed_ && q_.empty();
    }

private:
    std::mutex m_;  // guards q_ and closed_
    std::condition_variable cv_;
    std::deque<std::uint8_t> q_;
    bool closed_ = false;
};

class PipeStream : public IChannelStream {
public:
    ByteQueue to_server, to_client;
    std::chrono::milliseconds timeout{2000};
    bool WaitReadable() override { return to_server.WaitReadable(); }
    std::size_t ReadFully(std::uint8_t* buf, std::size_t n) override { return to_server.Pop(buf, n, timeout); }
    bool WriteAll(const std::uint8_t* p, std::size_t n) override {
        to_client.Push(p, n);
        return true;
    }
    void Disconnect() override { to_client.Close(); }
};

struct Reply {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;  // after the type byte
    net::WireReader Reader() const { return net::WireReader(body, "reply"); }
};

// A session against a temporary home folder.
class SftpSession {
public:
    explicit SftpSession(TSFTPServer& server, std::string home) : handler_(server, pipe_, "tester", std::move(home)) {
        thread_ = std::thread([this] { error_ = handler_.Run(); });
    }
    ~SftpSession() {
        pipe_.to_server.Close();
        if (thread_.joinable()) thread_.join();
    }
    // Sends one raw message (type byte and fields, without the length).
    void SendRaw(const std::vector<std::uint8_t>& msg) {
        net::WireWriter w;
        w.U32(static_cast<std::uint32_t>(msg.size())).Raw(msg.data(), msg.size());
        pipe_.to_server.Push(w.Data().data(), w.Size());
    }
    // Sends a request: type, the next id, then the fields written by `fields`.
    template <class F>
    std::uint32_t Send(std::uint8_t type, F fields) {
        net::WireWriter w;
        w.U8(type).U32(++id_);
        fields(w);
        SendRaw(w.Data());
        return id_;
    }
    // The next reply, whole; empty type 0 when the session ended instead.
    Reply Next() {
        std::uint8_t len[4];
        if (pipe_.to_client.Pop(len, 4, std::chrono::milliseconds(5000)) < 4) return {};
        const std::uint32_t n = (std::uint32_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3];
        std::vector<std::uint8_t> all(n);
        pipe_.to_client.Pop(all.data(), n, std::chrono::milliseconds(5000));
        Reply r;
        r.type = all.empty() ? 0 : all[0];
        r.body.assign(all.begin() + (all.empty() ? 0 : 1), all.end());
        return r;
    }
    // Status code of the next reply (which must be STATUS for request `id`); -1 otherwise.
    long NextStatus(std::uint32_t id, std::string* message = nullptr) {
        Reply r = Next();
        if (r.type != 101) return -1;
        auto in = r.Reader();
        if (in.U32() != id) return -1;
        const long code = in.U32();
        if (message && !in.Empty()) *message = in.String();
        return code;
    }
    // Waits for the session to end and returns its error text.
    std::string Finish() {
        pipe_.to_server.Close();
        if (thread_.joinable()) thread_.join();
        return error_;
    }
    bool Ended() { return pipe_.to_client.Closed(); }
    TSFTPSessionInfo& Info() { return handler_.Session(); }
    std::uint32_t LastId() const { return id_; }

    // INIT and VERSION; returns the VERSION reply.
    Reply Init(std::uint32_t version) {
        net::WireWriter w;
        w.U8(1).U32(version);
        SendRaw(w.Data());
        return Next();
    }
    // OPEN (any version) returning the handle, or empty with the status in `status`.
    std::string Open(const std::string& path, std::uint32_t pflags_or_access, std::uint32_t v5flags = 0,
                     long* status = nullptr);
    std::string OpenDir(const std::string& path, long* status = nullptr);
    // The handle of the HANDLE reply to `id`, or empty with the STATUS code in `status`.
    std::string HandleOf(std::uint32_t id, long* status) {
        Reply r = Next();
        auto in = r.Reader();
        if (r.type == 102 && in.U32() == id) return in.String();
        if (status && r.type == 101) {
            in.U32();
            *status = in.U32();
        }
        return {};
    }

private:
    PipeStream pipe_;
    TSFTPServerHandler handler_;
    std::thread thread_;
    std::string error_;
    std::uint32_t id_ = 0;
};

inline std::string SftpSession::Open(const std::string& path, std::uint32_t pflags_or_access, std::uint32_t v5flags,
                                     long* status) {
    const auto v = Info().Version;
    const auto id = Send(3, [&](net::WireWriter& w) {
        w.String(path).U32(pflags_or_access);
        if (v >= 5) w.U32(v5flags);
        w.U32(0);
        if (v >= 4) w.U8(1);
    });
    return HandleOf(id, status);
}

inline std::string SftpSession::OpenDir(const std::string& path, long* status) {
    const auto id = Send(11, [&](net::WireWriter& w) { w.String(path); });
    return HandleOf(id, status);
}

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/quay-sftp-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace quay::ssh::test
