// Listening threads: one per listening socket, each handing accepted connections to a
// callback until stopped.
#pragma once

#include "net/socket.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quay::net {

class TcpListener {
public:
    using AcceptFn = std::function<void(Socket)>;

    TcpListener() = default;
    ~TcpListener() { Stop(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Takes the bound, listening sockets and starts one thread for each.
    void Start(std::vector<Socket> sockets, AcceptFn on_accept, std::function<void(const std::string&)> on_error);
    // Closes the listening sockets and waits for the threads.
    void Stop();
    std::vector<Endpoint> Endpoints() const;

private:
    void Run(std::size_t index);

    std::vector<Socket> sockets_;
    std::vector<std::thread> threads_;
    AcceptFn on_accept_;
    std::function<void(const std::string&)> on_error_;
    std::atomic<bool> stopping_{false};
    int wake_pipe_[2] = {-1, -1};
};

}  // namespace quay::net
