// HTTPS GET over WinHTTP for the update client.
#include "update/http_get.h"
#include "update/win32/winhttp_exchange.h"

namespace quay::update {

HttpGetResult HttpGet(const HttpGetRequest& request, const std::function<bool(std::string_view)>& sink) {
    // Counts the bytes handed to sink, because the exchange's keep_going gets only the announced
    // total.
    std::int64_t received = 0;
    winhttp::Exchange exchange;
    exchange.url = request.url;
    exchange.follow_redirects = true;
    exchange.want_body = true;
    exchange.connect_timeout_ms = request.connect_timeout_ms;
    exchange.total_timeout_ms = request.total_timeout_ms;
    exchange.stall_timeout_ms = request.stall_timeout_ms;
    // Capturing by reference is fine because winhttp::Run finishes before HttpGet returns.
    exchange.sink = [&](std::string_view chunk) {
        received += static_cast<std::int64_t>(chunk.size());
        return sink(chunk);
    };
    if (request.keep_going) {
        // The request's keep_going gets the bytes received so far and the total the exchange
        // announced.
        exchange.keep_going = [&](std::int64_t announced) { return request.keep_going(received, announced); };
    }
    const winhttp::Outcome got = winhttp::Run(exchange);
    HttpGetResult result;
    result.status = got.status;
    result.error = got.error;
    result.timed_out = got.timed_out;
    result.stopped = got.stopped;
    return result;
}

}  // namespace quay::update
