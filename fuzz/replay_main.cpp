// Runs a fuzz harness over saved inputs without libFuzzer, so the seed corpus and every
// input that once failed are replayed by the ordinary test build. Arguments are files or
// folders (read in name order); a folder that does not exist is skipped. An input that
// breaks the harness's checks aborts the program, which fails the test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool RunFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                if (!RunFile(f)) return 1;
                ++replayed;
            }
        } else if (fs::exists(arg, ec)) {
            if (!RunFile(arg)) return 1;
            ++replayed;
        }
    }
    // A harness whose inputs went missing would otherwise pass without running once.
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    static const std::uint8_t empty[1] = {0};
    LLVMFuzzerTestOneInput(empty, 0);
    std::printf("%zu inputs replayed\n", replayed);
    return 0;
}
