// WinHTTP exchange: https only, redirects followed here (never to anything but https),
// certificates checked against the system's store, or, when tests name a CA, against that
// CA alone; deadlines and stops enforced from the caller's thread.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/limits.h"
#include "platform/win32/win_text.h"
#include "update/https_policy.h"
#include "update/update_info.h"
#include "update/win32/winhttp_exchange.h"

namespace quay::update::winhttp {
namespace {

using platform::win::Utf8;
using platform::win::Wide;

// Body bytes the network thread may hold before the caller has taken them.
constexpr std::size_t kQueueLimit = 1 << 20;
constexpr std::size_t kReadBlock = 64 * 1024;
// How long a stopped exchange waits for its network thread before leaving it to end alone.
constexpr auto kStopGrace = std::chrono::seconds(2);

// Looks the code up in the messages of the loaded winhttp.dll, since WinHTTP codes are not in the
// system table; trailing line breaks, spaces and the final period are cut, and an empty result
// falls back to the general platform text.
std::string ErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) text = Utf8(std::wstring_view(buf, n));
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = platform::win::ErrorText(code);
    return text;
}

// The pieces WinHttpConnect and WinHttpOpenRequest need for one hop: the host name, the port and
// the path with any query.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

bool Crack(const std::string& url, Target& target, std::string& error) {
    if (!IsHttpsUrl(url)) {
        error = kNotHttpsError;
        return false;
    }
    const std::wstring wide = Wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 with null pointers ask WinHttpCrackUrl to point into `wide` rather than copy,
    // so the parts are valid only while `wide` lives and are copied into `target` below.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
        error = "malformed address: " + url;
        return false;
    }
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra info is the query and fragment after the path; it is kept so the request asks for
    // the same address it was given.
    if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    return true;
}

// The address a Location header leads to, seen from `base`.
std::string Resolve(const std::string& base, const std::string& location) {
    // An absolute location is taken as it stands; whether it is still https is checked by the
    // caller.
    if (location.find("://") != std::string::npos) return location;
    const std::size_t authority = base.find("://") + 3;
    if (location.starts_with("//")) return base.substr(0, authority - 2) + location;
    const std::size_t path = base.find('/', authority);
    const std::string origin = base.substr(0, path);
    if (location.starts_with("/")) return origin + location;
    const std::string dir = path == std::string::npos ? origin + "/" : base.substr(0, base.rfind('/') + 1);
    return dir + location;
}

// The test CA as a certificate context, or null.
PCCERT_CONTEXT LoadTestCa(const std::string& path) {
    // The file is read with a 64 KiB cap; a missing or larger file gives no CA.
    const auto pem = platform::ReadWholeFile(path, 64 * 1024);
    if (!pem) return nullptr;
    // First call learns the decoded size, second decodes; CRYPT_STRING_BASE64HEADER accepts PEM
    // text with its BEGIN/END lines.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr))
        return nullptr;
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
        return nullptr;
    return ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size);
}

// With a test CA WinHTTP is told to accept an unknown root, and this check puts the
// strictness back before any request body goes out: the chain must be valid and end at
// exactly the test CA, and the certificate must name `host`. Empty when accepted.
std::string CheckTestRoot(HINTERNET request, const std::wstring& host, const std::string& ca_path) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server)
        return "no server certificate";
    std::unique_ptr<const CERT_CONTEXT, decltype(&::CertFreeCertificateContext)> server_owner(
        server, &::CertFreeCertificateContext);
    std::unique_ptr<const CERT_CONTEXT, decltype(&::CertFreeCertificateContext)> ca(LoadTestCa(ca_path),
                                                                                    &::CertFreeCertificateContext);
    if (!ca) return "cannot read the test CA " + ca_path;
    // A memory store holding the test CA and the server's intermediates lets the chain engine
    // reach a root that is not in the system's store.
    HCERTSTORE extra = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!extra) return "cannot open a certificate store";
    ::CertAddCertificateContextToStore(extra, ca.get(), CERT_STORE_ADD_ALWAYS, nullptr);
    if (server->hCertStore) {
        // Intermediates the server sent along.
        PCCERT_CONTEXT sent = nullptr;
        while ((sent = ::CertEnumCertificatesInStore(server->hCertStore, sent)) != nullptr)
            ::CertAddCertificateContextToStore(extra, sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The chain is built with the default engine, so revocation and time checks run as usual and
    // show up in dwErrorStatus.
    const BOOL built = ::CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain);
    ::CertCloseStore(extra, 0);
    if (!built || !chain) return "certificate chain: " + ErrorText(::GetLastError());
    std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&::CertFreeCertificateChain)> chain_owner(
        chain, &::CertFreeCertificateChain);
    // The test root is unknown to the system; every other fault counts.
    if (chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT))
        return "certificate chain not valid (status " + std::to_string(chain->TrustStatus.dwErrorStatus) + ")";
    // At least two elements are required so that a server certificate that is itself the CA cannot
    // pass as issued by it.
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement < 2) return "certificate not issued by the test CA";
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // The last element of the first simple chain is its root, compared field by field with the
    // loaded CA.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    if (!::CertCompareCertificate(X509_ASN_ENCODING, root->pCertInfo, ca->pCertInfo))
        return "certificate not issued by the test CA";
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The unknown root is already judged above; the SSL policy here still checks usage and that
    // the certificate names `host`.
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    std::wstring name = host;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return "certificate policy: " + ErrorText(::GetLastError());
    if (status.dwError != 0) return "certificate refused: " + ErrorText(status.dwError);
    return {};
}

// Only these five codes are followed; any other 3xx answer is returned to the caller as its
// status.
bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::wstring QueryText(HINTERNET request, DWORD what) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    // One extra character leaves room for the terminator; after the second call `size` excludes
    // it, so the resize trims to the text alone.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// What the network thread and the caller share. The network thread keeps its own copy
// of everything it reads, so that a stopped caller may return before it ends.
struct Shared {
    // Set before the thread starts, then read-only.
    std::string url;
    // A copy of the caller's verb, since the network thread may outlive the caller's pointer.
    std::wstring verb;
    std::string content_type;
    std::string body;
    bool follow_redirects = false;
    bool want_body = false;
    long connect_timeout_ms = 0;
    // Used for both WinHTTP send and receive timeouts: the stall deadline when set, else the total
    // deadline.
    long receive_timeout_ms = 0;
    std::string test_ca;  // the test CA variable, read on the caller's thread

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::deque<std::string> chunks;
    // Bytes now held in `chunks`; the network thread waits while it is at or above kQueueLimit and
    // the caller sets it back to 0 when it takes them.
    std::size_t queued = 0;
    // Published by the network thread for each hop and closed by whichever side clears it first
    // under the mutex, so it is closed once.
    HINTERNET request = nullptr;  // the handle a stop closes
    bool stopping = false;
    bool done = false;      // the answer is complete or failed
    bool finished = false;  // the network thread has let go of every handle
    long status = 0;
    // The Content-Length of the last answer, or -1 while unknown.
    std::int64_t announced = -1;
    std::string error;
    bool timed_out = false;
};

class Network {
public:
    explicit Network(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    // Handles are closed before `finished` is set, so a caller that sees `finished` may join
    // without any WinHTTP call still running.
    void Run() {
        Work();
        Release();
        if (session_) ::WinHttpCloseHandle(session_);
        std::lock_guard lock(s_->mutex);
        s_->done = s_->finished = true;
        s_->changed.notify_all();
    }

private:
    void Work() {
        // One session serves every hop; only the connection and request are made again per
        // redirect.
        session_ = ::WinHttpOpen(Wide(UserAgent()).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session_) return FailLast();
        const int connect = static_cast<int>(s_->connect_timeout_ms),
                  receive = static_cast<int>(s_->receive_timeout_ms);
        ::WinHttpSetTimeouts(session_, connect, connect, receive, receive);
        std::string url = s_->url;
        const std::string& ca = s_->test_ca;
        for (long hop = 0;; ++hop) {
            Target target;
            std::string error;
            if (!Crack(url, target, error)) return Fail(error);
            connect_ = ::WinHttpConnect(session_, target.host.c_str(), target.port, 0);
            if (!connect_) return FailLast();
            HINTERNET request =
                ::WinHttpOpenRequest(connect_, s_->verb.c_str(), target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
            if (!request) return FailLast();
            // The request is published before any blocking call so a stop from the caller can
            // close it and end that call.
            if (!Publish(request)) return;
            // Redirects are followed here, where their target is checked.
            DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER, off = WINHTTP_DISABLE_REDIRECTS;
            // Either option is enough; the second is tried where the first is refused.
            if (!::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
                !::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off))
                return Fail("cannot turn off automatic redirects");
            if (!ca.empty()) {
                DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
                if (!::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
                    return FailLast();
            }
            std::wstring headers;
            if (!s_->content_type.empty()) headers = L"Content-Type: " + Wide(s_->content_type);
            // The request is sent with the body's total length but no data, so the TLS handshake
            // completes and the test root can be checked before any body byte leaves.
            if (!::WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                      headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                                      static_cast<DWORD>(s_->body.size()), 0))
                return FailLast();
            if (!ca.empty()) {
                const std::string refused = CheckTestRoot(request, target.host, ca);
                if (!refused.empty()) return Fail(refused);
            }
            std::string_view body = s_->body;
            while (!body.empty()) {
                DWORD sent = 0;
                if (!::WinHttpWriteData(request, body.data(), static_cast<DWORD>(body.size()), &sent) || sent == 0)
                    return FailLast();
                body.remove_prefix(sent);
            }
            // The body is written in as many calls as WinHTTP takes; a write of 0 bytes counts as
            // a failure so the loop cannot spin.
            if (!::WinHttpReceiveResponse(request, nullptr)) return FailLast();
            DWORD status = 0, size = sizeof status;
            if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
                return FailLast();
            {
                std::lock_guard lock(s_->mutex);
                // Stored on every hop, so after a failed redirect the caller still sees the last
                // status received.
                s_->status = static_cast<long>(status);
            }
            if (s_->follow_redirects && IsRedirect(status)) {
                // With a limit of N, hops 0 to N-1 may redirect, so N redirects are followed and
                // the next one fails.
                if (hop >= limits::kUpdateMaxRedirects)
                    return Fail("more than " + std::to_string(limits::kUpdateMaxRedirects) + " redirects");
                const std::wstring location = QueryText(request, WINHTTP_QUERY_LOCATION);
                if (location.empty()) return Fail("redirect without a location");
                url = Resolve(url, Utf8(location));
                // SECURITY: a redirect may not leave verified TLS.
                if (!IsHttpsUrl(url)) return Fail("redirect to a non-https address refused");
                // The old request and connection are closed before the next hop, which may go to
                // another host and port.
                Release();
                continue;
            }
            const std::wstring length = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH);
            if (!length.empty()) {
                std::lock_guard lock(s_->mutex);
                // An unparsable length gives 0 from wcstoll rather than leaving -1.
                s_->announced = std::wcstoll(length.c_str(), nullptr, 10);
            }
            // Any answer other than 200, or one whose body is not wanted, ends after its headers,
            // with its status already stored.
            if (!s_->want_body || status != 200) return;
            return ReadBody(request);
        }
    }

    void ReadBody(HINTERNET request) {
        for (;;) {
            // Asking what is there first keeps a read from waiting for a whole block.
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(request, &available)) return FailLast();
            // No data available means the answer has ended.
            if (available == 0) return;
            std::string chunk(std::min<std::size_t>(available, kReadBlock), '\0');
            DWORD got = 0;
            if (!::WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &got)) return FailLast();
            if (got == 0) return;
            chunk.resize(got);
            std::unique_lock lock(s_->mutex);
            s_->queued += got;
            s_->chunks.push_back(std::move(chunk));
            s_->changed.notify_all();
            // Back pressure: with 1 MiB queued the thread waits for the caller to take the chunks
            // or for a stop, so a slow sink bounds the memory held.
            s_->changed.wait(lock, [&] { return s_->queued < kQueueLimit || s_->stopping; });
            if (s_->stopping) return;
        }
    }

    // Makes the request handle the one a stop closes; false when a stop came first.
    bool Publish(HINTERNET request) {
        std::lock_guard lock(s_->mutex);
        // A stop that came before publication never sees this handle, so it is closed here.
        if (s_->stopping) {
            ::WinHttpCloseHandle(request);
            return false;
        }
        s_->request = request;
        return true;
    }

    // Closes the handles of the current hop (the request's unless a stop closed it).
    void Release() {
        {
            std::lock_guard lock(s_->mutex);
            // After a stop the caller has already closed the request and cleared the field, so it
            // is not closed twice.
            if (s_->request) ::WinHttpCloseHandle(s_->request);
            s_->request = nullptr;
        }
        if (connect_) ::WinHttpCloseHandle(connect_);
        connect_ = nullptr;
    }

    void Fail(std::string error, bool timed_out = false) {
        std::lock_guard lock(s_->mutex);
        // Once the caller is stopping, the network's own failure, usually caused by the closed
        // handle, must not replace the stop or timeout reason.
        if (s_->stopping) return;  // the caller's reason stands
        s_->error = std::move(error);
        s_->timed_out = timed_out;
    }

    void FailLast() {
        const DWORD code = ::GetLastError();
        // Only a WinHTTP timeout is marked as timed out; other codes are plain errors.
        Fail(ErrorText(code), code == ERROR_WINHTTP_TIMEOUT);
    }

    std::shared_ptr<Shared> s_;
    HINTERNET session_ = nullptr;
    HINTERNET connect_ = nullptr;
};

}  // namespace

Outcome Run(const Exchange& exchange) {
    Outcome out;
    if (!IsHttpsUrl(exchange.url)) {
        out.error = kNotHttpsError;
        return out;
    }
    auto s = std::make_shared<Shared>();
    s->url = exchange.url;
    s->verb = exchange.verb;
    s->content_type = exchange.content_type;
    // The body is copied because the view may not outlive this call while a detached network
    // thread still reads it.
    s->body = std::string(exchange.body);
    s->follow_redirects = exchange.follow_redirects;
    s->want_body = exchange.want_body;
    s->connect_timeout_ms = exchange.connect_timeout_ms;
    s->receive_timeout_ms = exchange.stall_timeout_ms > 0 ? exchange.stall_timeout_ms : exchange.total_timeout_ms;
    // The test CA variable is read here once; when absent the system's store alone judges
    // certificates.
    if (const char* ca = std::getenv(kTestCaVariable)) s->test_ca = ca;
    // The lambda owns a reference to the shared state, which lives until both sides let go.
    std::thread network([s] { Network(s).Run(); });

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last_byte = start;
    bool done = false;
    while (!done) {
        std::deque<std::string> chunks;
        std::int64_t announced = -1;
        {
            std::unique_lock lock(s->mutex);
            // Waking at least every 200 ms keeps the deadlines and keep_going checked even when
            // the network sends nothing.
            s->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return !s->chunks.empty() || s->done; });
            chunks.swap(s->chunks);
            // Taking the chunks empties the queue, and the notify after the lock is released wakes
            // a network thread waiting for room.
            s->queued = 0;
            done = s->done;
            announced = s->announced;
        }
        s->changed.notify_all();
        const auto now = Clock::now();
        // The stall deadline counts from the last time any chunk arrived, starting from the
        // exchange's start.
        if (!chunks.empty()) last_byte = now;
        for (const auto& chunk : chunks) {
            if (!exchange.sink(chunk)) {
                out.stopped = true;
                break;
            }
        }
        // Chunks that arrived together with `done` are passed to the sink before the loop ends.
        if (out.stopped || done) break;
        if (exchange.keep_going && !exchange.keep_going(announced)) {
            out.stopped = true;
            break;
        }
        // Both deadlines are measured here rather than trusted to WinHTTP, so a server that
        // trickles bytes still ends the exchange on time.
        if (exchange.total_timeout_ms > 0 && now - start >= std::chrono::milliseconds(exchange.total_timeout_ms)) {
            out.timed_out = true;
            out.error = "timed out after " + std::to_string(exchange.total_timeout_ms) + " milliseconds";
            break;
        }
        if (exchange.stall_timeout_ms > 0 && now - last_byte >= std::chrono::milliseconds(exchange.stall_timeout_ms)) {
            out.timed_out = true;
            out.error = "no data for " + std::to_string(exchange.stall_timeout_ms) + " milliseconds";
            break;
        }
    }

    std::unique_lock lock(s->mutex);
    if (!s->finished) {
        // Closing the request handle ends a blocked WinHTTP call; a network thread that
        // still does not end in time is left to finish alone with its own copy of the state.
        s->stopping = true;
        if (s->request) ::WinHttpCloseHandle(s->request);
        s->request = nullptr;
        s->changed.notify_all();
        s->changed.wait_for(lock, kStopGrace, [&] { return s->finished; });
    }
    const bool finished = s->finished;
    out.status = s->status;
    // The caller's own stop or timeout keeps its reason; otherwise the network thread's error and
    // timeout flag are reported.
    if (!out.stopped && !out.timed_out) {
        out.error = s->error;
        out.timed_out = s->timed_out;
    }
    lock.unlock();
    if (finished) {
        network.join();
    } else {
        // A thread still blocked after the grace period is detached; it holds its own reference to
        // the shared state and closes its handles when its call returns.
        network.detach();
    }
    return out;
}

}  // namespace quay::update::winhttp
