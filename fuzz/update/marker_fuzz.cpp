// libFuzzer harness for the update error marker's decoder: any bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = quay::update::DecodeMarkerText(bytes);
    // UTF-16 never grows past 3 bytes of UTF-8 per 2 bytes read; other input never grows.
    if (text.size() > size * 2) std::abort();
    if (!text.empty() && (text.front() == ' ' || text.back() == '\n')) std::abort();
    return 0;
}
