// Shared libcurl settings of the program's HTTPS transfers.
#include "update/posix/https_transfer.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/limits.h"
#include "update/https_policy.h"
#include "update/update_info.h"

namespace quay::update {

void InitCurlOnce() {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHandle OpenHttpsTransfer(const std::string& url, std::string& error) {
    InitCurlOnce();
    CurlHandle curl(nullptr, &curl_easy_cleanup);
    // SECURITY: the program talks to its vendor over verified TLS only; plain http is
    // refused before any connection, and redirects may not leave https either.
    if (!IsHttpsUrl(url)) {
        error = kNotHttpsError;
        return curl;
    }
    curl.reset(curl_easy_init());
    if (!curl) error = "cannot create an HTTP client";
    return curl;
}

void ApplyHttpsSafety(CURL* c, const char* url, char* errbuf, long connect_timeout_ms, long total_timeout_ms) {
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits::kUpdateMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv(kTestCaVariable)) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total_timeout_ms);
    curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent().c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
}

}  // namespace quay::update
