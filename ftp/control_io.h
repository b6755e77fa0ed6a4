// The control connection's line reader: a Telnet-aware state machine (RFC 854) that turns
// received bytes into command lines ended by CR LF, with a bound on the line length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quay::ftp {

class TelnetLineParser {
public:
    enum class Result { kNeedMore, kLine, kLineTooLong };

    explicit TelnetLineParser(std::size_t max_line);

    // Feeds one byte. kLine or kLineTooLong ends a line: its bytes are in TakeLine().
    Result Feed(std::uint8_t byte);
    std::string TakeLine();
    // Bytes to send back (answers to option negotiation); emptied by the call.
    std::string TakeOutput();
    bool InLine() const { return !line_.empty() || state_ != State::kNormal; }

private:
    enum class State {
        kNormal,
        kAfterCR,
        kCommand,
        kWill,
        kDo,
        kSkipOption,
        kSub,
        kSubData,
        kSubIAC,
        kInterrupted,
        kInterruptedIAC
    };
    void Append(std::uint8_t b);

    std::size_t max_line_;
    State state_ = State::kNormal;
    std::string line_;
    std::string output_;
    bool too_long_ = false;
};

}  // namespace quay::ftp
