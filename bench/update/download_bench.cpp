// Downloads a 1 GiB release from a loopback HTTPS server and reports time, throughput
// and how much the peak resident memory grew: the download streams to disk and the
// digest reads 4096-byte blocks, so the growth should not depend on the size.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "https_test_server.h"
#include "update/update_info.h"

namespace {

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quay::update;
    const long long size = argc > 1 ? std::atoll(argv[1]) : (1LL << 30);
    testing::HttpsTestServer server;
    testing::TempDir tmp;
    const std::string served = server.Root() + "/release.bin";
    {
        // Random-looking bytes, so nothing on the way can shortcut zeros.
        std::ofstream out(served, std::ios::binary);
        std::string block(1 << 20, '\0');
        unsigned x = 12345;
        for (long long done = 0; done < size; done += static_cast<long long>(block.size())) {
            for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
            out.write(block.data(), static_cast<std::streamsize>(std::min<long long>(block.size(), size - done)));
        }
    }
    TUpdateInfo info;
    info.ExeURL = server.Url("/release.bin");
    info.ExeSize = size;
    info.ExeSHA = FileSha256(served);

    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count here
    const long rss_before = StatusKb("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    std::string path, error;
    bool ok = DownloadRelease(info, tmp.path() + "/QuayFTPUpdate", path, error);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKb("VmHWM:");
    std::printf("download of %lld bytes: %s%s\n", size, ok ? "ok" : "FAILED: ", error.c_str());
    std::printf("time %.2f s, %.1f MiB/s (download, size and SHA-256 check)\n", seconds,
                static_cast<double>(size) / (1 << 20) / seconds);
    std::printf("resident memory before %ld KiB, peak during %ld KiB, growth %ld KiB\n", rss_before, peak,
                peak - rss_before);
    return ok ? 0 : 1;
}
