// Root confinement: whatever virtual path a client sends, a mapped local path lies inside
// the root (by text and through symbolic links), or the mapping refuses it.
#include "ftp/vfs/path_mapping.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace quay::ftp::vfs;

namespace {
struct Tree {
    fs::path top, root;
    Tree() {
        top = fs::temp_directory_path() / ("quay-fuzz-vfs-" + std::to_string(::getpid()));
        root = top / "share";
        fs::create_directories(root / "a" / "b");
        fs::create_directories(top / "share2");
        std::error_code ec;
        fs::create_directory_symlink(top, root / "up", ec);
        fs::create_directory_symlink(root / "a", root / "in", ec);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    static PathMapper mapper(tree.root.string(), "");
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        const std::string local = mapper.MapVirtualPath(NormalizeVirtualPath("/a", input));
        const std::string root = tree.root.string() + "/";
        if ((local + "/").compare(0, root.size(), root) != 0) std::abort();
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(local, ec);
        if (!ec && (real.string() + "/").compare(0, root.size(), root) != 0) std::abort();
    } catch (const EPathError&) {
    }
    try {
        (void)mapper.MapVirtualPath(input);  // raw text, not normalised first
    } catch (const EPathError&) {
    }
    return 0;
}
