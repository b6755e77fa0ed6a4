// HTTPS form POST over libcurl (the feedback sender), with the same safety settings as
// the update client's GET, a time limit and a cancel flag another thread may set.
#pragma once

#include <atomic>
#include <string>

namespace quay::update {

struct HttpPostRequest {
    std::string url;
    std::string content_type;
    std::string body;
    long connect_timeout_ms = 0;
    long total_timeout_ms = 0;                  // overall deadline, 0 for none
    const std::atomic<bool>* cancel = nullptr;  // set to end the transfer early
};

struct HttpPostResult {
    long status = 0;         // status of the response; 0 when none came
    std::string error;       // transport failure; empty when a response came
    bool timed_out = false;  // the deadline ended it
    bool cancelled = false;  // the cancel flag ended it
};

// Sends the request; the response body is read and dropped.
HttpPostResult HttpPost(const HttpPostRequest& request);

}  // namespace quay::update
