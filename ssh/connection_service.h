// The seam between the SSH transport (with user authentication) and the connection
// layer: after a successful login the transport hands every payload whose message number
// is 80..127 to the connection service, and the service sends through the transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quay::ssh {

// What the connection layer may ask of its transport. Implemented by the transport.
class ISSHTransportLink {
public:
    virtual ~ISSHTransportLink() = default;
    // Queues one payload (message number first) for encryption and sending. During a key
    // re-exchange the transport holds non-transport messages back until NEWKEYS. Thread-safe.
    virtual void SendPayload(std::vector<std::uint8_t> payload) = 0;
    // True while a key re-exchange is in progress (window adjustments wait for its end).
    virtual bool InKeyExchange() const = 0;
    // Waits until bulk data (channel output) may be queued: no key exchange is running and
    // the peer has taken most of what was sent. False when the connection is gone or the
    // peer stopped taking data for too long. Never call it with a lock held that the
    // packet-processing thread needs.
    virtual bool WaitForSendRoom() { return true; }
    // Answers the payload being handled with SSH_MSG_UNIMPLEMENTED (its message number is
    // one the connection layer does not know).
    virtual void Unimplemented() {}
    // Sends SSH_MSG_DISCONNECT with the reason and text, then closes the connection.
    virtual void Disconnect(std::uint32_t reason, const std::string& text) = 0;
};

// The connection layer of one authenticated connection. Implemented by the connection layer.
class ISSHConnectionService {
public:
    virtual ~ISSHConnectionService() = default;
    // One decrypted payload, message number first (80..127). Called on the connection's
    // packet-processing thread, one payload at a time, in arrival order.
    virtual void HandlePayload(const std::uint8_t* data, std::size_t size) = 0;
    // The key re-exchange has finished: deferred window adjustments may go out now.
    virtual void KeyExchangeDone() = 0;
    // The connection is closing: wake and end every channel; no more payloads arrive.
    virtual void ConnectionClosed() = 0;
};

}  // namespace quay::ssh
