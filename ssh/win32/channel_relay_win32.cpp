// Windows far ends of channels: the command interpreter on pipes, TCP connections with a
// send time-out, and the listener of a remote forwarding.
#include "net/win32/winsock.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/socket.h"
#include "platform/limits.h"
#include "ssh/channel_relay.h"

namespace quay::ssh {

namespace {

using net::win32::ErrorText;

// Converts UTF-8 to UTF-16 in two passes: the first call sizes the result and the second fills it.
// A failed sizing call yields an empty string.
std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// A connected TCP socket.
class SocketEndpoint : public IChannelEndpoint {
public:
    // With the send time-out, a send to a peer that stopped reading fails, and Write then returns
    // false.
    explicit SocketEndpoint(SOCKET s) : s_(s) {
        // SECURITY: a peer that stops reading must not hold a relay thread forever.
        const DWORD ms = limits::kChannelSocketSendTimeoutSeconds * 1000;
        ::setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    }
    ~SocketEndpoint() override {
        Shutdown();
        ::closesocket(s_);
    }
    // Each read is capped at 1 GiB so the length fits recv's int; end of stream and errors both
    // return 0.
    std::size_t Read(std::uint8_t* buf, std::size_t max) override {
        const int n =
            ::recv(s_, reinterpret_cast<char*>(buf), static_cast<int>(std::min<std::size_t>(max, 1 << 30)), 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Loops because send may take only part of the data; any error or send time-out returns false
    // with the rest unsent.
    bool Write(const std::uint8_t* p, std::size_t n) override {
        while (n > 0) {
            const int k =
                ::send(s_, reinterpret_cast<const char*>(p), static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    // Half-close: the peer sees end of stream, while data can still be received from it.
    void CloseInput() override { ::shutdown(s_, SD_SEND); }
    void Shutdown() override { ::shutdown(s_, SD_BOTH); }

private:
    SOCKET s_;
};

// The command interpreter with its standard input on one pipe and its output and errors on
// another.
class ProcessEndpoint : public IChannelEndpoint {
public:
    // stop_ is a manual-reset event, created unsignalled; if creation fails it stays null, and the
    // waits below then use the process handle alone.
    ProcessEndpoint(HANDLE process, HANDLE input, HANDLE output)
        : process_(process), input_(input), output_(output), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // Shutdown kills a still-running process first, so the unbounded wait that follows returns
    // once it has exited.
    ~ProcessEndpoint() override {
        Shutdown();
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
        if (stop_) ::CloseHandle(stop_);
        ::CloseHandle(output_);
    }
    // Returns 0 when ReadFile fails, which includes the pipe breaking once the child has exited
    // and its write end is closed.
    std::size_t Read(std::uint8_t* buf, std::size_t max) override {
        DWORD n = 0;
        if (!::ReadFile(output_, buf, static_cast<DWORD>(std::min<std::size_t>(max, 1 << 30)), &n, nullptr)) return 0;
        return n;
    }
    bool Write(const std::uint8_t* p, std::size_t n) override {
        // The lock stops CloseInput from closing input_ while a write runs on another thread;
        // after CloseInput, every write returns false.
        std::lock_guard<std::mutex> lock(input_mutex_);
        while (n > 0) {
            DWORD k = 0;
            if (input_ == nullptr ||
                !::WriteFile(input_, p, static_cast<DWORD>(std::min<std::size_t>(n, 1 << 30)), &k, nullptr)) {
                return false;
            }
            p += k;
            n -= k;
        }
        return true;
    }
    void CloseInput() override {
        std::lock_guard<std::mutex> lock(input_mutex_);
        if (input_) ::CloseHandle(input_);
        input_ = nullptr;
    }
    // The pipe's far end closes with the process, so a blocked Read returns.
    void Shutdown() override {
        // A process still running is killed with exit code 137 (128 + 9); one that has already
        // exited is left alone.
        if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) ::TerminateProcess(process_, 128 + 9);
        if (stop_) ::SetEvent(stop_);
        CloseInput();
    }
    // Waits on the process handle itself; Shutdown() wakes the wait through the stop event.
    bool WaitExited(int& code) override {
        code = 0;
        // Once Shutdown has signalled stop_, no wait is made and false is returned with code 0.
        if (stop_ && ::WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return false;
        const HANDLE events[2] = {process_, stop_};
        // Only the process handle (index 0) counts as an exit; a signalled stop_ or a failed wait
        // returns false.
        if (::WaitForMultipleObjects(stop_ ? 2 : 1, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
        DWORD c = 0;
        ::GetExitCodeProcess(process_, &c);
        code = static_cast<int>(c);
        return true;
    }

private:
    HANDLE process_, input_, output_;
    HANDLE stop_;  // set by Shutdown()
    std::mutex input_mutex_;
};

std::string LastErrorText() { return ErrorText(static_cast<int>(::GetLastError())); }

}  // namespace

std::unique_ptr<IChannelEndpoint> StartShellProcess(const std::string& command,
                                                    const std::vector<std::pair<std::string, std::string>>& env,
                                                    std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) {
        error = LastErrorText();
        return nullptr;
    }
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) {
        error = LastErrorText();
        ::CloseHandle(in_read);
        ::CloseHandle(in_write);
        return nullptr;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    // The environment block: ours plus the channel's variables, each "name=value\0", then "\0".
    std::wstring block;
    if (wchar_t* own = ::GetEnvironmentStringsW()) {
        // Each inherited variable ends in NUL and the block ends at an empty entry, so the copy
        // stops there and the final terminator is added after the channel's variables.
        for (const wchar_t* e = own; *e; e += std::wcslen(e) + 1) block.append(e).push_back(L'\0');
        ::FreeEnvironmentStringsW(own);
    }
    // The channel's variables follow the inherited ones, so a name already present appears twice
    // in the block.
    for (const auto& [name, value] : env) block.append(Wide(name + "=" + value)).push_back(L'\0');
    block.push_back(L'\0');

    wchar_t comspec[MAX_PATH] = {};
    // With ComSpec unset, the interpreter under System32 is used.
    if (!::GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH))
        std::wcscpy(comspec, L"C:\\Windows\\System32\\cmd.exe");
    std::wstring line = L"\"" + std::wstring(comspec) + L"\"";
    // An empty command starts the interpreter with no command; otherwise the command is passed
    // after /c. CreateProcessW may write to the command line, hence the mutable buffer.
    if (!command.empty()) line += L" /c " + Wide(command);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(comspec, line.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si, &pi);
    // The error is read before CloseHandle can replace it. The parent then closes the child's ends
    // whether or not the start succeeded, so that after the child exits, Read on out_read sees a
    // broken pipe.
    const DWORD err = ::GetLastError();
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (!ok) {
        ::CloseHandle(in_write);
        ::CloseHandle(out_read);
        error = ErrorText(static_cast<int>(err));
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    return std::make_unique<ProcessEndpoint>(pi.hProcess, in_write, out_read);
}

std::unique_ptr<IChannelEndpoint> ConnectTcp(const std::string& host, std::uint32_t port, int timeout_seconds,
                                             bool& refused, std::string& error) {
    // refused stays false for a bad port or a failed lookup, and is set for every failure after
    // resolution, a time-out included.
    refused = false;
    if (port > 65535) {
        error = "Invalid port";
        return nullptr;
    }
    net::win32::StartWinsock();
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        error = ErrorText(rc);
        return nullptr;
    }
    int last = WSAECONNREFUSED;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        SOCKET s =
            ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) continue;
        const int fd = net::win32::FromNative(s);
        // The connect is non-blocking so select can bound it by timeout_seconds; the time-out
        // applies to each resolved address in turn.
        net::win32::SetNonBlocking(fd, true);
        int rc = ::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
        int err = rc == 0 ? 0 : ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            fd_set w, e;
            FD_ZERO(&w);
            FD_ZERO(&e);
            FD_SET(s, &w);
            FD_SET(s, &e);
            timeval tv{timeout_seconds, 0};
            err = WSAETIMEDOUT;
            // Winsock reports a failed non-blocking connect in the exception set; SO_ERROR gives
            // the reason, and an exception with no error recorded is taken as refused.
            if (::select(0, nullptr, &w, &e, &tv) == 1) {
                int len = sizeof err;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                if (err == 0 && FD_ISSET(s, &e)) err = WSAECONNREFUSED;
            }
        }
        if (err == 0) {
            ::freeaddrinfo(res);
            // Blocking mode is restored so SocketEndpoint's Read and Write block, bounded only by
            // the send time-out.
            net::win32::SetNonBlocking(fd, false);
            return std::make_unique<SocketEndpoint>(s);
        }
        last = err;
        ::closesocket(s);
    }
    ::freeaddrinfo(res);
    refused = true;
    error = ErrorText(last);
    return nullptr;
}

// Shared with the accept thread, which holds a raw pointer to it; Stop joins that thread before
// the Impl is freed.
struct ForwardListener::Impl {
    SOCKET s = INVALID_SOCKET;
    std::atomic<bool> stop{false};
    std::thread thread;
};

ForwardListener::ForwardListener() = default;
ForwardListener::~ForwardListener() { Stop(); }

bool ForwardListener::Start(const std::string& address, std::uint32_t port, AcceptFn on_accept, std::string& error) {
    if (port > 65535) {
        error = "Invalid port";
        return false;
    }
    net::win32::StartWinsock();
    const bool any = address.empty() || address == "0.0.0.0" || address == "::";
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = ErrorText(::WSAGetLastError());
        return false;
    }
    // SO_EXCLUSIVEADDRUSE keeps any other socket from binding the same port.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 3) != 0) {
        error = ErrorText(::WSAGetLastError());
        ::closesocket(s);
        return false;
    }
    // For port 0 the system picks a port; getsockname reads the bound one back into port_.
    int len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    impl_ = std::make_unique<Impl>();
    impl_->s = s;
    impl_->thread = std::thread([impl = impl_.get(), on_accept = std::move(on_accept)] {
        while (!impl->stop) {
            // The 200 ms wait bounds how long Stop waits for the thread to see the stop flag.
            if (!net::WaitReadable(net::win32::FromNative(impl->s), 200)) continue;
            const SOCKET c = ::accept(impl->s, nullptr, nullptr);
            // on_accept runs on the listener thread and gets the connection with the usual send
            // time-out; a failed accept is skipped.
            if (c != INVALID_SOCKET) on_accept(std::make_unique<SocketEndpoint>(c));
        }
    });
    return true;
}

void ForwardListener::Stop() {
    // With no listener running, which includes a second call, Stop does nothing.
    if (!impl_) return;
    impl_->stop = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    ::closesocket(impl_->s);
    impl_.reset();
}

}  // namespace quay::ssh
