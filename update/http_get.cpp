// libcurl easy transfer with the update client's fixed safety settings.
#include "update/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/limits.h"
#include "platform/version.h"
#include "update/ascii.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

// Per-transfer state that both callbacks reach through their user pointer. sink and request point
// at HttpGet's arguments, which outlive curl_easy_perform.
struct Transfer {
    CURL* curl;
    const std::function<bool(std::string_view)>* sink;
    const HttpGetRequest* request;
    // Set when the caller's sink or keep_going asked to stop, so HttpGet can tell such a stop from
    // a transport failure.
    bool stopped = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Bodies of redirects and error answers are swallowed and never reach the sink; returning n
    // lets curl keep going.
    if (status != 200) return n;  // an error page is not the file
    if (!(*t->sink)(std::string_view(data, n))) {
        t->stopped = true;
        // This makes curl_easy_perform fail; stopped records that the failure came from the
        // caller.
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // curl passes (dltotal, dlnow); they are handed on in the order (received, announced). Any
    // nonzero return aborts the transfer.
    if (t->request->keep_going(dlnow, dltotal)) return 0;
    t->stopped = true;
    return 1;  // aborts the transfer
}

bool IsHttps(const std::string& url) { return AsciiLower(url.substr(0, 8)) == "https://"; }

}  // namespace

HttpGetResult HttpGet(const HttpGetRequest& request,
                      const std::function<bool(std::string_view)>& sink) {
    static std::once_flag init;
    // curl's global setup runs once per process, and call_once makes concurrent first callers wait
    // until it is done.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpGetResult result;
    // SECURITY: releases are fetched over verified TLS only; plain http is refused
    // before any connection, and redirects may not leave https either.
    if (!IsHttps(request.url)) {
        result.error = "only https URLs are followed";
        return result;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = "cannot create an HTTP client";
        return result;
    }
    CURL* c = curl.get();
    Transfer transfer{c, &sink, &request};
    char errbuf[CURL_ERROR_SIZE] = {};
    // Built once per process; its c_str stays valid for every transfer that uses it.
    static const std::string agent = "Quay/" + platform::ToString(platform::ProgramVersion());

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // These protocol limits apply to the first URL and to every redirect, on top of the IsHttps
    // check.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits::kUpdateMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv(kTestCaVariable)) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    // Keeps curl from using signals for timeouts, which matters when transfers run off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A rate under 1 byte per second for the stall time, in whole seconds, ends the transfer:
    // 30000 ms gives 30 s, and anything under 1000 ms gives 1 s.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.stall_timeout_ms / 1000));
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (request.keep_going) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    }

    CURLcode rc = curl_easy_perform(c);
    // Read even after a failure; it stays 0 when no response came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    result.stopped = transfer.stopped;
    // A stop asked for by the caller is not an error; the caller reads stopped instead.
    if (rc != CURLE_OK && !transfer.stopped) {
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    }
    return result;
}

}  // namespace quay::update
