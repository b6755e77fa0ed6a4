// POSIX far ends of channels: /bin/sh on socket pairs, TCP connections with a send
// time-out, and the listener of a remote forwarding.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/limits.h"
#include "ssh/channel_relay.h"

// The process's own environment; the shell gets a copy of it followed by the requested variables.
extern char** environ;

namespace quay::ssh {

namespace {

// The GNU strerror_r returns the text, which may or may not be in buf; it is copied into the
// string before buf goes away.
std::string SystemMessage(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// A connected stream socket (TCP, or one end of a socket pair to a child process).
class SocketEndpoint : public IChannelEndpoint {
public:
    // Once the send time-out passes without progress, send fails and Write returns false.
    explicit SocketEndpoint(int fd, pid_t child = -1) : fd_(fd), child_(child) {
        // SECURITY: a peer that stops reading must not hold a relay thread forever.
        timeval tv{limits::kChannelSocketSendTimeoutSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (child_ > 0) {
            wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            // Readable once the child has ended; -1 on kernels without pidfd (before 5.3).
            pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
        }
    }
    // Shutdown first unblocks any thread in Read or WaitExited; a child not yet reaped is then
    // killed and reaped with a blocking wait, and only then are the descriptors closed.
    ~SocketEndpoint() override {
        Shutdown();
        if (child_ > 0) kill(child_, SIGKILL);  // still running when its channel went away
        Wait();
        close(fd_);
        if (pid_fd_ >= 0) close(pid_fd_);
        if (wake_fd_ >= 0) close(wake_fd_);
    }
    std::size_t Read(std::uint8_t* buf, std::size_t max) override {
        while (true) {
            const ssize_t n = recv(fd_, buf, max, 0);
            // Returns 0 at end of stream and on any error other than EINTR, so callers see both as
            // the peer having closed.
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
        }
    }
    bool Write(const std::uint8_t* p, std::size_t n) override {
        while (n > 0) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; partial
            // sends advance p and n until everything is sent.
            const ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
            if (k < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    // Half-close: a child sees end of input while its output can still be read.
    void CloseInput() override { shutdown(fd_, SHUT_WR); }
    void Shutdown() override {
        shutdown(fd_, SHUT_RDWR);
        // shut_ also ends WaitExited at its next recheck when there is no eventfd.
        shut_ = true;
        if (wake_fd_ >= 0) {
            const std::uint64_t one = 1;  // stays readable: every later wait ends at once too
            [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
        }
    }
    bool WaitExited(int& code) override {
        code = 0;
        // With no child, or one already reaped, the loop is skipped and the stored exit code is
        // reported (0 when there never was a child).
        while (child_ > 0 && !Reap(WNOHANG)) {
            if (shut_) return false;
            // No SIGCHLD and no timer: the pidfd wakes this thread when the child ends, the
            // event descriptor when Shutdown() gives up on it.
            pollfd p[2] = {{pid_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            const bool woken = pid_fd_ >= 0 && wake_fd_ >= 0;
            // poll ignores a descriptor of -1, so with either one missing the loop falls back to
            // rechecking every kRecheckMs.
            const int rc = poll(p, 2, woken ? -1 : kRecheckMs);
            if (rc < 0 && errno != EINTR) return false;
            // Only Shutdown writes the eventfd, so any event there means the wait was abandoned.
            if (p[1].revents != 0) return false;
        }
        code = exit_code_;
        return true;
    }

private:
    bool Reap(int options) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(child_, &status, options)) < 0 && errno == EINTR) {
        }
        // With WNOHANG a result of 0 means the child is still running.
        if (r == 0) return false;
        child_ = -1;
        if (r > 0)
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return true;
    }

public:
    void Wait() {
        if (child_ > 0) Reap(0);
    }

private:
    // Without a pidfd or an event descriptor the wait looks at the child again this often.
    static constexpr int kRecheckMs = 20;

    int fd_;
    pid_t child_;
    int exit_code_ = 0;
    int pid_fd_ = -1;
    int wake_fd_ = -1;
    // Atomic so Shutdown can set it while another thread is in WaitExited.
    std::atomic<bool> shut_{false};
};

}  // namespace

std::unique_ptr<IChannelEndpoint> StartShellProcess(const std::string& command,
                                                    const std::vector<std::pair<std::string, std::string>>& env,
                                                    std::string& error) {
    int sv[2];
    // SOCK_CLOEXEC keeps both ends out of the child; the dup2 copies onto 0, 1 and 2 do not carry
    // the flag, so the child keeps only those.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = SystemMessage(errno);
        return nullptr;
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& [name, value] : env) env_strings.emplace_back(name).append("=").append(value);
    std::vector<char*> envp;
    envp.reserve(env_strings.size() + 1);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // Modifiable copies, because argv takes non-const char pointers; an empty command starts
    // /bin/sh with no -c, reading commands from the socket.
    std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
    std::vector<char*> argv = {sh.data()};
    if (!command.empty()) {
        argv.push_back(dash_c.data());
        argv.push_back(cmd.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    // An ignored SIGPIPE would stay ignored across exec, so the child gets it back at its default.
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // After this the parent's only descriptor is sv[0], so it sees end of stream once every holder
    // of the child's end has closed it.
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        // posix_spawn returns its error number instead of setting errno.
        error = SystemMessage(rc);
        return nullptr;
    }
    return std::make_unique<SocketEndpoint>(sv[0], pid);
}

std::unique_ptr<IChannelEndpoint> ConnectTcp(const std::string& host, std::uint32_t port, int timeout_seconds,
                                             bool& refused, std::string& error) {
    refused = false;
    if (port > 65535) {
        error = "Invalid port";
        return nullptr;
    }
    addrinfo hints{}, *res = nullptr;
    // Family left unspecified, so every address getaddrinfo returns, IPv4 or IPv6, is tried in
    // order.
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        error = gai_strerror(rc);
        return nullptr;
    }
    int last = ECONNREFUSED;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // Non-blocking so the connect can be bounded by the time-out; blocking mode is restored on
        // success.
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // If poll times out or fails, err stays ETIMEDOUT; otherwise SO_ERROR gives the
            // connect result.
            rc = poll(&p, 1, timeout_seconds * 1000);
            int err = ETIMEDOUT;
            socklen_t len = sizeof err;
            if (rc == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err == 0 ? 0 : -1;
            errno = err;
        }
        if (rc == 0) {
            freeaddrinfo(res);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return std::make_unique<SocketEndpoint>(fd);
        }
        last = errno;
        close(fd);
    }
    freeaddrinfo(res);
    // Set for any failure once the name resolved, not only ECONNREFUSED; last stays ECONNREFUSED
    // if no socket could be created.
    refused = true;
    error = SystemMessage(last);
    return nullptr;
}

struct ForwardListener::Impl {
    int fd = -1;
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
    // Any other address, a specific one included, binds to the IPv4 loopback only.
    const bool any = address.empty() || address == "0.0.0.0" || address == "::";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = SystemMessage(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 3) != 0) {
        error = SystemMessage(errno);
        close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Reads back the bound port, which the kernel chose if port was 0.
    port_ = ntohs(sa.sin_port);
    impl_ = std::make_unique<Impl>();
    impl_->fd = fd;
    // The thread holds a raw pointer to Impl; Stop joins it before resetting impl_, so the pointer
    // stays valid. on_accept runs on this thread once per accepted connection.
    impl_->thread = std::thread([impl = impl_.get(), on_accept = std::move(on_accept)] {
        while (!impl->stop) {
            pollfd p{impl->fd, POLLIN, 0};
            // The 200 ms poll bounds how long Stop waits for the thread to notice stop.
            if (poll(&p, 1, 200) <= 0) continue;
            const int c = accept4(impl->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) on_accept(std::make_unique<SocketEndpoint>(c));
        }
    });
    return true;
}

void ForwardListener::Stop() {
    // A second Stop, or one without a successful Start, does nothing.
    if (!impl_) return;
    impl_->stop = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    close(impl_->fd);
    impl_.reset();
}

}  // namespace quay::ssh
