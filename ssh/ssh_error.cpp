// Formatting of the engine's fixed error texts.
#include "ssh/ssh_error.h"

namespace quay::ssh {

std::string FormatErrorText(const char* text, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && arg != args.end()) {
            out += *arg++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace quay::ssh
