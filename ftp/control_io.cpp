// Telnet-aware command line reader.
#include "ftp/control_io.h"

namespace quay::ftp {

namespace {
// These are the Telnet command bytes; a command arrives as IAC followed by one of them.
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, EL = 248, EC = 247, AO = 245,
                       IP = 244, DM = 242, SE = 240;
}

TelnetLineParser::TelnetLineParser(std::size_t max_line) : max_line_(max_line) {}

void TelnetLineParser::Append(std::uint8_t b) {
    // SECURITY: the line is bounded; the rest of an overlong line is counted, not stored.
    if (line_.size() >= max_line_) {
        // The flag makes the line end as kLineTooLong. For example, with max_line 4, "ABCDEF\r\n"
        // stores "ABCD" and sets the flag at E.
        too_long_ = true;
        return;
    }
    line_ += static_cast<char>(b);
}

TelnetLineParser::Result TelnetLineParser::Feed(std::uint8_t b) {
    switch (state_) {
        case State::kNormal:
            // A CR is held back until the next byte shows whether the line ends.
            if (b == '\r') state_ = State::kAfterCR;
            else if (b == IAC) state_ = State::kCommand;
            else Append(b);
            break;
        case State::kAfterCR:
            if (b == '\n') {
                state_ = State::kNormal;
                return too_long_ ? Result::kLineTooLong : Result::kLine;
            }
            // A CR not followed by LF is kept as data, and CR NUL becomes a lone CR. For example,
            // "A\r\0B" yields "A\rB".
            Append('\r');
            if (b == IAC) {
                state_ = State::kCommand;
            } else {
                if (b != 0) Append(b);
                state_ = State::kNormal;
            }
            break;
        case State::kCommand:
            state_ = State::kNormal;
            switch (b) {
                case IP:
                    // IP drops the partial line and ignores input until IAC DM.
                    line_.clear();
                    too_long_ = false;
                    state_ = State::kInterrupted;
                    break;
                // An AO is answered by queueing IAC IP IAC DM for sending.
                case AO: output_ += std::string{char(IAC), char(IP), char(IAC), char(DM)}; break;
                case EC:
                    // EC removes the last stored byte and does nothing on an empty line.
                    if (!line_.empty()) line_.pop_back();
                    break;
                case EL:
                    line_.clear();
                    too_long_ = false;
                    break;
                case SB: state_ = State::kSub; break;
                case WILL: state_ = State::kWill; break;
                case WONT:
                case DONT: state_ = State::kSkipOption; break;
                case DO: state_ = State::kDo; break;
                // IAC IAC stands for one data byte 255.
                case IAC: Append(IAC); break;
                default: break;
            }
            break;
        case State::kWill:
            // Every WILL is refused with DONT and every DO with WONT, so no option is ever
            // enabled.
            output_ += std::string{char(IAC), char(DONT), char(b)};
            state_ = State::kNormal;
            break;
        case State::kDo:
            output_ += std::string{char(IAC), char(WONT), char(b)};
            state_ = State::kNormal;
            break;
        case State::kSkipOption: state_ = State::kNormal; break;
        // The option byte of SB is skipped, then everything up to IAC SE is dropped.
        case State::kSub: state_ = State::kSubData; break;
        case State::kSubData:
            if (b == IAC) state_ = State::kSubIAC;
            break;
        case State::kSubIAC: state_ = b == SE ? State::kNormal : State::kSubData; break;
        case State::kInterrupted:
            if (b == IAC) state_ = State::kInterruptedIAC;
            break;
        case State::kInterruptedIAC:
            // After IAC, bytes are ignored until a DM arrives.
            if (b == DM) state_ = State::kNormal;
            break;
    }
    // Every byte except the LF that ends CR LF returns kNeedMore.
    return Result::kNeedMore;
}

std::string TelnetLineParser::TakeLine() {
    std::string out;
    out.swap(line_);
    // Only the line and its flag are reset here; the Telnet state is kept.
    too_long_ = false;
    return out;
}

std::string TelnetLineParser::TakeOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

}  // namespace quay::ftp
