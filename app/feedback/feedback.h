// The feedback form's logic without the window: the reply-address check, the word count,
// the form body and its post to the vendor's feedback endpoint.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace quay::app::feedback {

inline constexpr const char* kFeedbackPath = "/mxconverter/feedback";
inline constexpr const char* kDefaultFeedbackAddress = "https://feedback.morvane.com/mxconverter/feedback";
// Environment override of the endpoint (tests point it at a local server).
inline constexpr const char* kFeedbackAddressVariable = "QUAY_FEEDBACK_URL";
inline constexpr const char* kFeedbackSource = "FTP server enquiry";
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset=utf-8";
// Longest the post may take, connection included; then it counts as not sent.
inline constexpr long kFeedbackConnectTimeoutMs = 10000;
inline constexpr long kFeedbackTimeoutMs = 30000;

// Whether `address` (UTF-8) is an acceptable reply address; see the definition.
bool IsValidEmail(std::string_view address);

// Number of maximal runs of characters other than TAB, LF, CR and space.
int CountWords(std::string_view text);

// The endpoint: the variable's value when it is set and not empty, else the default.
std::string FeedbackAddress();

struct FeedbackFields {
    std::string email;    // trimmed reply address
    std::string message;  // as typed
    std::string version;  // program version
};

// "src=...&ver=...&email=...&message=..." with names and values URL-encoded from UTF-8.
std::string BuildFeedbackForm(const FeedbackFields& fields);
// Percent-encoding of every byte except A-Z a-z 0-9 - . _ ~
std::string UrlEncode(std::string_view text);

struct PostOutcome {
    bool sent = false;  // a response with status 200 arrived
    long status = 0;    // 0 when no response came
    std::string error;  // the HTTP client's text of a transport failure, else empty
    bool cancelled = false;
};

// Posts the form to `address`; blocks up to the time limit, or until `cancel` is set.
PostOutcome PostFeedback(const FeedbackFields& fields, const std::string& address,
                         const std::atomic<bool>* cancel = nullptr, long timeout_ms = kFeedbackTimeoutMs);

}  // namespace quay::app::feedback
