// libFuzzer harness for the update manifest reader: any body, any local build number.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int32_t local = size > 0 ? static_cast<std::int8_t>(data[0]) : 0;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    quay::update::TUpdateInfo info = quay::update::ParseManifest(body, local);
    // An update always has somewhere to come from and a release above ours.
    if (info.HasUpdate && (info.ExeURL.empty() || info.Release <= local)) std::abort();
    if (!info.Error.empty() && info.HasUpdate) std::abort();
    return 0;
}
