// The per-channel SFTP protocol handler: reads requests from a channel stream, calls the
// SFTP server component's operations and writes the replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ssh/channel_stream.h"
#include "ssh/sftp_server.h"

namespace quay::ssh {

// One SFTP session on one stream. Run() serves requests until the stream ends or a
// session-ending error occurs, then closes every handle and the stream.
class TSFTPServerHandler {
public:
    TSFTPServerHandler(TSFTPServer& server, IChannelStream& stream, std::string user, std::string home_path);
    // Returns the text of the session-ending error, or empty when the stream just ended.
    std::string Run();
    TSFTPSessionInfo& Session() { return session_; }
    // A handle budget shared with other sessions (of the same connection, account or source
    // address), drawn from besides the session's own cap and the process budget.
    void AddHandleBudget(std::shared_ptr<SFTPHandleBudget> budget) { budgets_.push_back(std::move(budget)); }

private:
    bool TakeHandleSlot();
    void GiveHandleSlot();
    // Reads one message of `len` bytes into in_, growing it as the bytes arrive.
    void ReadMessage(std::uint32_t len);
    // A message longer than the largest this server takes.
    void RefuseLongMessage(std::uint32_t len);
    void ProcessMessage(const std::vector<std::uint8_t>& msg);
    void Flush();
    class Request;
    void Dispatch(std::uint8_t type, Request& rq);

    TSFTPServer& server_;
    IChannelStream& stream_;
    TSFTPSessionInfo session_;
    TSFTPHandleInfoList handles_;
    std::vector<std::shared_ptr<SFTPHandleBudget>> budgets_;
    std::vector<std::uint8_t> in_;   // the message being read
    std::vector<std::uint8_t> out_;  // replies not yet written
    bool initialised_ = false;
    bool open_failed_ = false;
    std::string open_error_;
};

}  // namespace quay::ssh
