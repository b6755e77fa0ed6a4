// POSIX implementation of the listening threads: each polls its socket and a wake pipe.
#include "net/tcp_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace quay::net {

namespace {
constexpr int kAcceptBackoffMs = 100;
}

void TcpListener::Start(std::vector<Socket> sockets, AcceptFn on_accept,
                        std::function<void(const std::string&)> on_error) {
    Stop();
    sockets_ = std::move(sockets);
    on_accept_ = std::move(on_accept);
    on_error_ = std::move(on_error);
    stopping_ = false;
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw SocketError("pipe failed", errno);
    for (std::size_t i = 0; i < sockets_.size(); ++i) threads_.emplace_back([this, i] { Run(i); });
}

void TcpListener::Stop() {
    if (threads_.empty() && wake_pipe_[0] < 0) return;
    stopping_ = true;
    if (wake_pipe_[1] >= 0) {
        char b = 0;
        [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &b, 1);
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
    sockets_.clear();
    for (int& fd : wake_pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TcpListener::Run(std::size_t index) {
    const Socket& listener = sockets_[index];
    while (!stopping_) {
        pollfd p[2] = {{listener.Fd(), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (stopping_ || (p[1].revents & POLLIN)) break;
        if (!(p[0].revents & POLLIN)) continue;
        try {
            on_accept_(Accept(listener));
        } catch (const SocketError& e) {
            if (on_error_) on_error_(e.what());
            // Out of descriptors: the pending connection stays queued and poll reports it at
            // once, so wait (still waking for Stop) until some are freed instead of spinning.
            if (e.Code() == EMFILE || e.Code() == ENFILE || e.Code() == ENOBUFS || e.Code() == ENOMEM) {
                pollfd w = {wake_pipe_[0], POLLIN, 0};
                ::poll(&w, 1, kAcceptBackoffMs);
            }
        } catch (const std::exception& e) {
            if (on_error_) on_error_(e.what());
        }
    }
}

}  // namespace quay::net
