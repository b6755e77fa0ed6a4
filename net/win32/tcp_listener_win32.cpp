// Winsock implementation of the listening threads: each waits in select() on its socket and
// on a loopback datagram socket that Stop() writes to (Winsock has no pipes to select on).
#include "net/tcp_listener.h"
#include "net/win32/winsock.h"

namespace quay::net {

namespace {

constexpr int kAcceptBackoffMs = 100;

// A datagram socket connected to itself on loopback: a byte sent to it wakes every select.
int NewWakeSocket() {
    win32::StartWinsock();
    SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        const int err = ::WSAGetLastError();
        throw SocketError(win32::ErrorText(err), err);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        const int err = ::WSAGetLastError();
        ::closesocket(s);
        throw SocketError(win32::ErrorText(err), err);
    }
    return win32::FromNative(s);
}

bool WaitWake(int wake, int timeout_ms) { return WaitReadable(wake, timeout_ms); }

}  // namespace

void TcpListener::Start(std::vector<Socket> sockets, AcceptFn on_accept,
                        std::function<void(const std::string&)> on_error) {
    Stop();
    sockets_ = std::move(sockets);
    on_accept_ = std::move(on_accept);
    on_error_ = std::move(on_error);
    stopping_ = false;
    wake_pipe_[0] = NewWakeSocket();
    for (std::size_t i = 0; i < sockets_.size(); ++i) threads_.emplace_back([this, i] { Run(i); });
}

void TcpListener::Stop() {
    if (threads_.empty() && wake_pipe_[0] < 0) return;
    stopping_ = true;
    if (wake_pipe_[0] >= 0) {
        const char b = 0;
        ::send(win32::Native(wake_pipe_[0]), &b, 1, 0);
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
    sockets_.clear();
    if (wake_pipe_[0] >= 0) ::closesocket(win32::Native(wake_pipe_[0]));
    wake_pipe_[0] = wake_pipe_[1] = -1;
}

void TcpListener::Run(std::size_t index) {
    const Socket& listener = sockets_[index];
    const SOCKET wake = win32::Native(wake_pipe_[0]);
    while (!stopping_) {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(win32::Native(listener.Fd()), &r);
        FD_SET(wake, &r);
        if (::select(0, &r, nullptr, nullptr, nullptr) < 0) continue;
        // The wake byte is left unread so that every listening thread sees it.
        if (stopping_ || FD_ISSET(wake, &r)) break;
        if (!FD_ISSET(win32::Native(listener.Fd()), &r)) continue;
        try {
            on_accept_(Accept(listener));
        } catch (const SocketError& e) {
            if (on_error_) on_error_(e.what());
            // Out of sockets or buffers: the pending connection stays queued and select
            // reports it at once, so wait (still waking for Stop) instead of spinning.
            if (e.Code() == WSAEMFILE || e.Code() == WSAENOBUFS) WaitWake(wake_pipe_[0], kAcceptBackoffMs);
        } catch (const std::exception& e) {
            if (on_error_) on_error_(e.what());
        }
    }
}

}  // namespace quay::net
