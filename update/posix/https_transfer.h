// libcurl's side of the safety settings every HTTPS transfer of the program uses (update
// download and check, feedback post): https only, redirects too; peer certificate and host name
// verified; a CA bundle from the test variable when it is set; time limits.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace quay::update {

// Initialises libcurl once for the process.
void InitCurlOnce();

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A libcurl handle for `url`, or a null one with `error` set when the URL is not https
// (refused before any connection) or no handle can be made.
CurlHandle OpenHttpsTransfer(const std::string& url, std::string& error);

// Applies the settings to `c`; `errbuf` (CURL_ERROR_SIZE bytes) receives the error text.
void ApplyHttpsSafety(CURL* c, const char* url, char* errbuf, long connect_timeout_ms, long total_timeout_ms);

}  // namespace quay::update
