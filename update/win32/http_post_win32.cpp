// HTTPS form POST over WinHTTP (the feedback sender).
#include "update/http_post.h"
#include "update/win32/winhttp_exchange.h"

namespace quay::update {

HttpPostResult HttpPost(const HttpPostRequest& request) {
    winhttp::Exchange exchange;
    exchange.url = request.url;
    exchange.verb = L"POST";
    exchange.content_type = request.content_type;
    exchange.body = request.body;
    // A redirect would turn the POST into a GET elsewhere: the answer is taken as it is.
    exchange.follow_redirects = false;
    exchange.connect_timeout_ms = request.connect_timeout_ms;
    exchange.total_timeout_ms = request.total_timeout_ms;
    exchange.sink = [](std::string_view) { return true; };
    if (request.cancel) exchange.keep_going = [&](std::int64_t) { return !request.cancel->load(); };
    const winhttp::Outcome got = winhttp::Run(exchange);
    HttpPostResult result;
    result.status = got.status;
    result.timed_out = got.timed_out;
    result.cancelled = got.stopped;
    result.error = got.stopped ? "cancelled" : got.error;
    return result;
}

}  // namespace quay::update
