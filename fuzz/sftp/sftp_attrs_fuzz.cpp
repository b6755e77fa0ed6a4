// Reads arbitrary attribute blocks for every version; what is read must write back and
// read again to the same fields.
#include <cstdlib>

#include "ssh/sftp_attrs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t version = 1 + data[0] % 6;
    quay::net::WireReader r(data + 1, size - 1, "fuzz");
    quay::ssh::TSFTPFileAttributes a;
    try {
        a = quay::ssh::ReadAttributes(r, version);
    } catch (const std::exception&) {
        return 0;
    }
    quay::net::WireWriter w;
    quay::ssh::WriteAttributes(w, a, version);
    quay::net::WireReader again(w.Data(), "again");
    const auto b = quay::ssh::ReadAttributes(again, version);
    if (b.Size != a.Size || b.Permissions != a.Permissions || b.Aces != a.Aces || !again.Empty()) abort();
    (void)quay::ssh::LongName("n", a);
    return 0;
}
