// libcurl easy transfer with the update client's fixed safety settings.
#include "update/http_get.h"

#include <curl/curl.h>

#include <algorithm>

#include "platform/limits.h"
#include "update/posix/https_transfer.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

// Handed to both callbacks as their user pointer. stopped records that the sink or keep_going
// ended the transfer, not the network.
struct Transfer {
    CURL* curl;
    const std::function<bool(std::string_view)>* sink;
    const HttpGetRequest* request;
    bool stopped = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are followed, so bodies of 3xx and error answers also arrive here. They are
    // reported as consumed so the transfer goes on, but only a 200 body reaches the sink.
    if (status != 200) return n;  // an error page is not the file
    if (!(*t->sink)(std::string_view(data, n))) {
        t->stopped = true;
        // This makes curl_easy_perform fail. stopped lets HttpGet keep that failure out of
        // result.error.
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // keep_going gets the bytes received so far and the announced total; libcurl gives 0 for the
    // total while it is unknown.
    if (t->request->keep_going(dlnow, dltotal)) return 0;
    t->stopped = true;
    return 1;  // aborts the transfer
}

}  // namespace

HttpGetResult HttpGet(const HttpGetRequest& request, const std::function<bool(std::string_view)>& sink) {
    HttpGetResult result;
    CurlHandle curl = OpenHttpsTransfer(request.url, result.error);
    if (!curl) return result;
    CURL* c = curl.get();
    Transfer transfer{c, &sink, &request};
    char errbuf[CURL_ERROR_SIZE] = {};
    ApplyHttpsSafety(c, request.url.c_str(), errbuf, request.connect_timeout_ms, request.total_timeout_ms);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Milliseconds become whole seconds, at least 1: 2500 ms gives 2 s and 500 ms gives 1 s. Below
    // 1 byte per second for that long, the transfer is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.stall_timeout_ms / 1000));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is installed only when a keep_going is given.
    if (request.keep_going) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    }

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    result.stopped = transfer.stopped;
    // A stop by a callback leaves error empty and timed_out false; the caller sees stopped
    // instead.
    if (rc != CURLE_OK && !transfer.stopped) {
        // The error buffer's text is more specific than the generic text for the code, so it is
        // preferred when filled.
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    }
    return result;
}

}  // namespace quay::update
