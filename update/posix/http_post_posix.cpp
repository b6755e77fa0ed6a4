// HTTPS form POST with the program's fixed safety settings.
#include "update/http_post.h"

#include <curl/curl.h>

#include <memory>

#include "update/posix/https_transfer.h"

namespace quay::update {
namespace {

// The answer's body is discarded; only the status is reported.
size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A null cancel never aborts the transfer.
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

}  // namespace

HttpPostResult HttpPost(const HttpPostRequest& request) {
    HttpPostResult result;
    CurlHandle curl = OpenHttpsTransfer(request.url, result.error);
    if (!curl) return result;
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    ApplyHttpsSafety(c, request.url.c_str(), errbuf, request.connect_timeout_ms, request.total_timeout_ms);
    // A redirect would turn the POST into a GET elsewhere: the answer is taken as it is.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The header list must live until curl_easy_perform returns; the unique_ptr frees it when the
    // function ends.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, ("Content-Type: " + request.content_type).c_str()), &curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, and request.body outlives the perform call. The explicit
    // size sends an empty body or NUL bytes exactly.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DropBody);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    // The const_cast only fits libcurl's void* parameter; OnProgress reads the flag as const.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));

    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    if (rc != CURLE_OK) {
        // An abort by OnProgress is reported as cancelled, and error is still filled.
        result.cancelled = rc == CURLE_ABORTED_BY_CALLBACK;
        result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return result;
}

}  // namespace quay::update
