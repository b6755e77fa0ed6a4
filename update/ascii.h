// ASCII-only case folding for URL schemes and hexadecimal digests: independent of the
// process locale, which the window sets.
#pragma once

#include <string>

namespace quay::update {

inline std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace quay::update
