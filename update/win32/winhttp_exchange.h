// One HTTPS exchange over WinHTTP with the program's safety settings. The blocking WinHTTP
// calls run on a thread of the exchange's own; the caller's thread receives the body,
// polls, and enforces the deadlines, so a stop or a silent server never waits on the
// network: closing the request handle ends a blocked call at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quay::update::winhttp {

struct Exchange {
    std::string url;
    const wchar_t* verb = L"GET";
    std::string content_type;  // sent when not empty
    std::string_view body;     // sent after the server's certificate is accepted
    bool follow_redirects = false;
    bool want_body = false;  // the body of a 200 answer goes to `sink`
    long connect_timeout_ms = 0;
    long total_timeout_ms = 0;  // 0: none
    long stall_timeout_ms = 0;  // 0: none
    // Called on the caller's thread with each part of the body; false stops.
    std::function<bool(std::string_view)> sink;
    // Polled on the caller's thread about every 200 ms with the announced length (-1 when
    // unknown); false stops.
    std::function<bool(std::int64_t announced)> keep_going;
};

struct Outcome {
    long status = 0;
    std::string error;
    bool timed_out = false;
    bool stopped = false;  // the sink or keep_going asked to stop
};

Outcome Run(const Exchange& exchange);

}  // namespace quay::update::winhttp
