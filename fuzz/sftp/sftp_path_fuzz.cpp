// Client paths of any shape either are refused or map to elements that stay under the
// home: no empty, "." or ".." element, no separator of this system and no NUL byte survives
// (a backslash is a name's own character on POSIX).
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/path_rules.h"
#include "ssh/sftp_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> el;
    if (quay::ssh::ConfinePath(path, el)) {
        for (const auto& e : el) {
            if (e.empty() || e == "." || e == ".." || e.find_first_of(std::string("/\0", 2)) != std::string::npos)
                abort();
            for (char c : e)
                if (quay::platform::IsPathSeparator(c)) abort();
        }
        const std::string local = quay::ssh::LocalPath("/home/h", el);
        if (local.compare(0, 7, "/home/h") != 0) abort();
    }
    (void)quay::ssh::GetCanonicalPath(path);
    (void)quay::ssh::ComposePath(path, {path, "x"});
    return 0;
}
