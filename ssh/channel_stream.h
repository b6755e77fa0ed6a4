// The byte stream a subsystem runs over: an SSH channel in the server, a pipe in tests. The
// channel layer implements it; the subsystems above it (SFTP) know nothing else of channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quay::ssh {

class IChannelStream {
public:
    virtual ~IChannelStream() = default;
    // Waits, without a limit, until a byte is readable; false once the stream has ended and
    // nothing is left to read.
    virtual bool WaitReadable() = 0;
    // Reads exactly n bytes, waiting while they keep coming: it gives up when nothing has
    // arrived for the stream's time-out. Returns how many arrived (fewer when the stream
    // ended or fell silent).
    virtual std::size_t ReadFully(std::uint8_t* buf, std::size_t n) = 0;
    // Writes all bytes; false when they could not all be sent.
    virtual bool WriteAll(const std::uint8_t* p, std::size_t n) = 0;
    // Ends the stream from the server's side.
    virtual void Disconnect() = 0;
    // True when bytes are already waiting to be read (replies may then be held back and
    // sent together, in fewer and fuller packets).
    virtual bool InputPending() { return false; }
};

// A subsystem session: serves one channel's stream until it ends, on that channel's
// data-flow thread, and returns the text of a session-ending error (empty when the stream
// just ended).
using ChannelSubsystem = std::function<std::string(IChannelStream& stream)>;

}  // namespace quay::ssh
