// HTTPS GET over libcurl for the update client: https only (redirects too), peer
// certificate and host name verified, body handed to a sink as it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quay::update {

struct HttpGetRequest {
    std::string url;
    long connect_timeout_ms = 0;
    long total_timeout_ms = 0;  // overall deadline
    long stall_timeout_ms = 0;  // longest time without a byte of the answer
    // Polled while the transfer runs, idle or not (about once a second at least);
    // returning false stops it.
    std::function<bool(std::int64_t received, std::int64_t announced)> keep_going;
};

struct HttpGetResult {
    long status = 0;         // last response's status; 0 when none came
    std::string error;       // transport failure; empty when a response came
    bool timed_out = false;  // the deadline or the stall limit ended it
    bool stopped = false;    // the sink or keep_going asked to stop
};

// Only the body of a 200 answer reaches the sink; returning false from it stops the
// transfer.
HttpGetResult HttpGet(const HttpGetRequest& request, const std::function<bool(std::string_view)>& sink);

}  // namespace quay::update
