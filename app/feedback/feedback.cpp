// Reply-address check, word count and the feedback post.
#include "app/feedback/feedback.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "update/http_post.h"

namespace quay::app::feedback {

namespace {

// Mailbox services that hand out throw-away addresses: a reply there reaches nobody.
constexpr std::array<std::string_view, 74> kDisposableDomains{
    "10minutemail.com",  "10minutemail.net",   "20minutemail.com",
    "33mail.com",        "1secmail.com",       "1secmail.net",
    "1secmail.org",      "anonbox.net",        "burnermail.io",
    "byom.de",           "crazymailing.com",   "discard.email",
    "dispostable.com",   "dropmail.me",        "emailfake.com",
    "emailondeck.com",   "fakeinbox.com",      "fakemail.net",
    "getairmail.com",    "getnada.com",        "grr.la",
    "guerrillamail.biz", "guerrillamail.com",  "guerrillamail.de",
    "guerrillamail.net", "guerrillamail.org",  "guerrillamailblock.com",
    "harakirimail.com",  "incognitomail.org",  "inboxkitten.com",
    "jetable.org",       "linshiyouxiang.net", "luxusmail.org",
    "mail-temp.com",     "mailcatch.com",      "maildrop.cc",
    "mailexpire.com",    "mailforspam.com",    "mailinator.com",
    "mailnesia.com",     "mailpoof.com",       "mailtemp.info",
    "mintemail.com",     "moakt.com",          "mohmal.com",
    "mvrht.com",         "mytemp.email",       "nada.email",
    "pokemail.net",      "sharklasers.com",    "spam4.me",
    "spambox.us",        "spamdecoy.net",      "spamex.com",
    "spamgourmet.com",   "temp-mail.io",       "temp-mail.org",
    "tempail.com",       "tempinbox.com",      "tempmail.com",
    "tempmail.net",      "tempmailo.com",      "tempr.email",
    "throwawaymail.com", "tmail.ws",           "tmpmail.net",
    "tmpmail.org",       "trashmail.com",      "trashmail.de",
    "trashmail.me",      "trashmail.net",      "yopmail.com",
    "yopmail.fr",        "yopmail.net",
};

// Names reserved for documentation and testing: nobody reads mail there.
constexpr std::array<std::string_view, 7> kPlaceholderDomains{
    "example.com", "example.org", "example.net", "example.edu", "test.com", "test.org", "localhost"};
// Matched as endings of the lowercased domain, so "printer.local" and "mail.example.test" are both
// refused.
constexpr std::array<std::string_view, 3> kReservedSuffixes{".local", ".invalid", ".test"};

// Decodes UTF-8 into code points; false for malformed input (overlong forms,
// surrogates, values above U+10FFFF and truncated sequences included).
bool DecodeUtf8(std::string_view in, std::u32string& out) {
    // The output is cleared first, so a caller's buffer never keeps code points from an earlier
    // call, even when decoding fails part way.
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        int extra;
        char32_t cp;
        if (b < 0x80) {
            extra = 0;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A lead byte needs `extra` continuation bytes after it; with fewer left the sequence is
        // cut short. For example, a lone "\xC3" as the last byte gives 1 <= 1 and fails.
        if (in.size() - i <= static_cast<std::size_t>(extra) && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            // Each continuation byte must have the form 10xxxxxx and adds six bits to the code
            // point.
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // The smallest value each length may encode rules out overlong forms. For example, C0 80
        // decodes to 0, below 0x80, and is refused.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The domain part: labels of letters, digits, "-" and "_"; a label 1 to 63 long before
// each "."; "-" never at the start of a label, before a "." or at the very end.
bool DomainCharactersValid(const std::u32string& domain) {
    // Counts the characters of the current label; it is checked only when a "." closes it.
    std::size_t label = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const char32_t c = domain[i];
        if (c == '.') {
            if (label < 1 || label > 63) return false;
            label = 0;
            continue;
        }
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '_') return false;
        // Refuses "-a.com", "a-.com" and a trailing "-". A "-" inside a label, as in
        // "my-host.com", is kept.
        if (c == '-' && (label == 0 || i + 1 == domain.size() || domain[i + 1] == '.')) return false;
        ++label;
    }
    return true;
}

}  // namespace

bool IsValidEmail(std::string_view address) {
    std::u32string s;
    if (!DecodeUtf8(address, s)) return false;
    // Blanks and control characters around the address are not part of it.
    std::size_t first = 0, last = s.size();
    while (first < last && s[first] <= 0x20) ++first;
    while (last > first && s[last - 1] <= 0x20) --last;
    s = s.substr(first, last - first);
    if (s.empty()) return false;

    // None of these characters may appear anywhere in the address, on either side of the "@".
    for (char32_t c : s)
        if (std::u32string_view(U"\t\n\r \"(),;<>[]\\").find(c) != std::u32string_view::npos) return false;

    const std::size_t at = s.find(U'@');
    // There must be exactly one "@": none, or a second one after the first, fails.
    if (at == std::u32string::npos || s.find(U'@', at + 1) != std::u32string::npos) return false;
    // Both the part before the "@" and the part after it must be non-empty.
    if (at == 0 || at + 1 == s.size()) return false;
    const std::u32string local = s.substr(0, at);
    const std::u32string domain = s.substr(at + 1);

    // In the part before the "@", a dot may not come first or last, and two dots may not be
    // adjacent.
    if (local.front() == '.' || local.back() == '.' || local.find(U"..") != std::u32string::npos) return false;

    // The last dot marks the start of the top-level label. A dot at position 0 means the domain
    // starts with ".".
    const std::size_t dot = domain.rfind(U'.');
    if (dot == std::u32string::npos || dot == 0) return false;
    if (domain.back() == '.' || domain.find(U"..") != std::u32string::npos) return false;
    if (!DomainCharactersValid(domain)) return false;
    // The domain is ASCII by now, so this count of code points equals its length in bytes.
    if (domain.size() > 253) return false;

    const std::u32string tld = domain.substr(dot + 1);
    // The top-level label must be at least two letters: "a.b" and "a.c0m" both fail.
    if (tld.size() < 2) return false;
    for (char32_t c : tld)
        if (!IsAsciiLetter(c)) return false;

    // Every character of the domain is ASCII by now.
    std::string lower;
    // The narrowing to char loses nothing, because DomainCharactersValid admitted only ASCII
    // characters.
    for (char32_t c : domain) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (std::string_view p : kPlaceholderDomains)
        if (lower == p) return false;
    for (std::string_view suffix : kReservedSuffixes)
        if (EndsWith(lower, suffix)) return false;
    for (std::string_view d : kDisposableDomains)
        if (lower == d || EndsWith(lower, "." + std::string(d))) return false;
    return true;
}

// Works on bytes, so every non-blank byte of a multibyte UTF-8 character counts as word text. For
// example, "  a b\n" gives 2.
int CountWords(std::string_view text) {
    int words = 0;
    bool in_word = false;
    for (char c : text) {
        const bool blank = c == '\t' || c == '\n' || c == '\r' || c == ' ';
        // A word is counted at its first non-blank character after a blank or at the start of the
        // text.
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words;
}

std::string FeedbackAddress() {
    // An unset variable and a variable set to an empty string both fall back to the default.
    const char* over = std::getenv(kFeedbackAddressVariable);
    return over && *over ? over : kDefaultFeedbackAddress;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only the unreserved characters pass through unchanged. A space becomes "%20", and "é"
        // (bytes C3 A9) becomes "%C3%A9".
        if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high nibble comes before the low nibble, in uppercase hexadecimal.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string BuildFeedbackForm(const FeedbackFields& fields) {
    std::string body;
    // Pointers to the fields avoid copying them. The array order fixes the field order in the
    // body: ver, email, then message.
    const std::pair<const char*, const std::string*> pairs[] = {
        {"ver", &fields.version}, {"email", &fields.email}, {"message", &fields.message}};
    // The field names are fixed ASCII words and are joined without encoding; only the values pass
    // through UrlEncode.
    body = "src=" + UrlEncode(kFeedbackSource);
    for (const auto& [name, value] : pairs) body += std::string("&") + name + "=" + UrlEncode(*value);
    return body;
}

PostOutcome PostFeedback(const FeedbackFields& fields, const std::string& address, const std::atomic<bool>* cancel,
                         long timeout_ms) {
    update::HttpPostRequest request;
    request.url = address;
    request.content_type = kFormContentType;
    request.body = BuildFeedbackForm(fields);
    // The connect limit never exceeds the total limit. A 5000 ms total gives a 5000 ms connect
    // limit, while the 30000 ms default gives 10000 ms.
    request.connect_timeout_ms = std::min(kFeedbackConnectTimeoutMs, timeout_ms);
    request.total_timeout_ms = timeout_ms;
    request.cancel = cancel;
    const update::HttpPostResult got = update::HttpPost(request);
    PostOutcome outcome;
    outcome.status = got.status;
    outcome.error = got.error;
    outcome.cancelled = got.cancelled;
    // Only a response with no transport error and status exactly 200 counts as sent. A 204, or a
    // 200 that arrives together with an error, does not.
    outcome.sent = got.error.empty() && got.status == 200;
    return outcome;
}

}  // namespace quay::app::feedback
