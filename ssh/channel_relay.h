// The far ends a channel can be joined to: a command process (/bin/sh with pipes) and a
// TCP connection, plus the listener of a remote forwarding. Implemented per platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quay::ssh {

class IChannelEndpoint {
public:
    virtual ~IChannelEndpoint() = default;
    // Blocks until bytes arrive; 0 at end of input or after Shutdown().
    virtual std::size_t Read(std::uint8_t* buf, std::size_t max) = 0;
    virtual bool Write(const std::uint8_t* p, std::size_t n) = 0;
    // No more data will be written (the far end sees end of input).
    virtual void CloseInput() = 0;
    // Ends both directions now; a blocked Read returns 0 and a blocked WaitExited false.
    virtual void Shutdown() = 0;
    // For a process: sleeps until it has ended and gives its exit code; false (code 0) when
    // Shutdown() came first. Other far ends: true at once, code 0.
    virtual bool WaitExited(int& code) {
        code = 0;
        return true;
    }
};

// Starts "/bin/sh" (command empty) or "/bin/sh -c command" with its standard input and
// output (and error) on pipes. The extra variables are added to the child's environment.
std::unique_ptr<IChannelEndpoint> StartShellProcess(const std::string& command,
                                                    const std::vector<std::pair<std::string, std::string>>& env,
                                                    std::string& error);

// Connects to host:port within the time limit. `refused` tells a failed connection from
// other failures (such as an unknown host).
std::unique_ptr<IChannelEndpoint> ConnectTcp(const std::string& host, std::uint32_t port, int timeout_seconds,
                                             bool& refused, std::string& error);

// Listens for a remote forwarding and hands each accepted connection over.
class ForwardListener {
public:
    using AcceptFn = std::function<void(std::unique_ptr<IChannelEndpoint>)>;
    ForwardListener();
    ~ForwardListener();
    ForwardListener(const ForwardListener&) = delete;
    ForwardListener& operator=(const ForwardListener&) = delete;
    // Binds all local addresses for "0.0.0.0" or "::" (or ""), else loopback only.
    bool Start(const std::string& address, std::uint32_t port, AcceptFn on_accept, std::string& error);
    void Stop();
    std::uint32_t Port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint32_t port_ = 0;
};

}  // namespace quay::ssh
