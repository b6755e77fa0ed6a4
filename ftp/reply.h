// FTP replies: numbered codes, multi-line texts, completion of empty texts and the wire
// format of RFC 959 (normal and indented multi-line replies).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quay::ftp {

// Reply codes the engine sends (RFC 959 section 4.2 and its extensions).
enum class ReplyCode : int {
    kRestartMarker = 110,
    kDataOpenNow = 125,
    kFileStatusOk = 150,
    kOk = 200,
    kSystemStatus = 211,
    kFileStatus = 213,
    kZone = 210,
    kHelp = 214,
    kSystemType = 215,
    kServiceReady = 220,
    kClosingControl = 221,
    kClosingData = 226,
    kPassive = 227,
    kExtendedPassive = 229,
    kLoggedIn = 230,
    kFileActionOk = 250,
    kPathCreated = 257,
    kPositive300 = 300,
    kNeedPassword = 331,
    kNeedAccount = 332,
    kPending = 350,
    kNotAvailable = 421,
    kCantOpenData = 425,
    kTransferAborted = 426,
    kFileUnavailable = 450,
    kLocalError = 451,
    kInsufficientStorage = 452,
    kUnknown = 500,
    kSyntaxParams = 501,
    kNotImplemented = 502,
    kBadSequence = 503,
    kParamNotImplemented = 504,
    kProtocolNotSupported = 522,
    kNotLoggedIn = 530,
    kActionNotTaken = 550,
    kStorageAborted = 551,
    kNameNotAllowed = 553,
    kBadRestart = 554,
};

inline std::string CodeText(ReplyCode c) { return std::to_string(static_cast<int>(c)); }

enum class ReplyFormat { rfNormal, rfIndentMidLines };

class TReplyFTP {
public:
    TReplyFTP() = default;
    TReplyFTP(ReplyCode code, const std::string& text) { SetReply(code, text); }

    const std::string& Code() const { return code_; }
    // Empty or a number from 100 to 999; setting a code clears the text.
    void SetCode(const std::string& code);
    void SetCode(ReplyCode code) { SetCode(CodeText(code)); }
    // Code and text at once; the text splits into lines at CR, LF or CR LF.
    void SetReply(ReplyCode code, const std::string& text);
    void SetText(const std::string& text);
    const std::vector<std::string>& Text() const { return text_; }
    std::vector<std::string>& TextLines() { return text_; }
    ReplyFormat Format = ReplyFormat::rfNormal;

    void Clear() {
        code_.clear();
        text_.clear();
        Format = ReplyFormat::rfNormal;
    }
    // Fills an empty text from the class code's built-in text.
    void Complete();
    // The reply's lines, each ending in CR LF; the caller encodes them.
    std::string FormatWire() const;

private:
    std::string code_;
    std::vector<std::string> text_;
};

// A failure that carries its own reply code, which wins over the command's failure code
// (a name that cannot be used is 553 whichever command named it).
class EFTPReplyError : public std::runtime_error {
public:
    EFTPReplyError(ReplyCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
    ReplyCode Code() const { return code_; }

private:
    ReplyCode code_;
};

// RFC 959 5.2: a '"' inside a quoted path name is doubled.
std::string QuotePathName(const std::string& path);

std::vector<std::string> SplitLines(const std::string& text);
// printf-style %s substitution of one value (the reply texts hold at most one %s).
std::string Fill(const std::string& format, const std::string& value);

}  // namespace quay::ftp
