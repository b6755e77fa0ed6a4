// quay-test-ftpd: the FTP engine with the file handlers and a single account, configured
// as the product configures it, for interop tests and benchmarks. Not shipped.
#include "ftp/server.h"
#include "ftp/vfs/file_handlers.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/stop_request.h"

#include <openssl/crypto.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage() {
    std::cerr << "usage: quay-test-ftpd --port P --root DIR --user U --password P "
                 "[--pasv-min A --pasv-max B] [--bind ADDR] [--log-dir DIR] [--login-timeout-ms T] "
                 "[--idle-timeout-ms T] [--day-log DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, user, password, bind, log_dir, day_log;
    long port = -1, pasv_min = quay::limits::kFtpPassivePortMin, pasv_max = quay::limits::kFtpPassivePortMax;
    long login_timeout = quay::limits::kFtpLoginTimeoutMs, idle_timeout = quay::limits::kFtpIdleTimeoutMs;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") port = std::strtol(v.c_str(), nullptr, 10);
        else if (k == "--root") root = v;
        else if (k == "--user") user = v;
        else if (k == "--password") password = v;
        else if (k == "--pasv-min") pasv_min = std::strtol(v.c_str(), nullptr, 10);
        else if (k == "--pasv-max") pasv_max = std::strtol(v.c_str(), nullptr, 10);
        else if (k == "--bind") bind = v;
        else if (k == "--log-dir") log_dir = v;
        // Shorter bounds let the tests of silent and non-reading clients finish quickly.
        else if (k == "--login-timeout-ms") login_timeout = std::strtol(v.c_str(), nullptr, 10);
        else if (k == "--idle-timeout-ms") idle_timeout = std::strtol(v.c_str(), nullptr, 10);
        else if (k == "--day-log") day_log = v;
        else return Usage();
    }
    if (argc % 2 == 0 || port < 0 || port > 65535 || root.empty() || user.empty() || login_timeout <= 0 ||
        idle_timeout <= 0 || login_timeout > INT32_MAX || idle_timeout > INT32_MAX) {
        return Usage();
    }

    // A stop request (SIGTERM, SIGINT; on Windows also the end of a piped input) is waited
    // for below; every thread leaves it to that wait.
    quay::platform::PrepareStopRequest();

    quay::ftp::TFTPServer server;
    server.DefaultPort = static_cast<std::uint16_t>(port);
    if (!bind.empty()) {
        server.Bindings.push_back(
            {bind, static_cast<std::uint16_t>(port),
             bind.find(':') != std::string::npos ? quay::net::IpVersion::v6 : quay::net::IpVersion::v4});
    }
    server.MaxConnections = quay::limits::kFtpMaxConnections;
    server.AllowAnonymousLogin = false;
    server.LoginTimeoutMs = static_cast<int>(login_timeout);
    server.IdleTimeoutMs = static_cast<int>(idle_timeout);
    server.SetPASVBoundPortMin(static_cast<std::uint16_t>(pasv_min));
    server.SetPASVBoundPortMax(static_cast<std::uint16_t>(pasv_max));

    quay::ftp::vfs::FileHandlerSettings settings;
    settings.RootDirectory = root;
    // Refused paths are noted in the log folder, as the product does with its data folder's.
    settings.DiagLogFolder = log_dir.empty() ? quay::platform::DataFolder() + "logs" : log_dir;
    settings.Authenticate = [&](const std::string& u, const std::string& p) {
        return u == user && p.size() == password.size() && CRYPTO_memcmp(p.data(), password.data(), p.size()) == 0;
    };
    // The activity lines go to standard error, or through the product's day-log writer.
    settings.LogFTP = [day_log](const std::string& line) {
        if (day_log.empty()) std::fprintf(stderr, "[FTP] %s\n", line.c_str());
        else quay::platform::AppendDayLogLine(day_log, "FTP", line, quay::platform::LogClock::now());
    };
    quay::ftp::vfs::FTPFileHandlers handlers(settings);
    handlers.Attach(server);

    try {
        server.SetActive(true);
    } catch (const std::exception& e) {
        std::cerr << "start failed: " << e.what() << "\n";
        return 1;
    }
    std::cout << "listening on " << server.ListeningEndpoints().front().port << std::endl;
    quay::platform::WaitForStopRequest();
    server.SetActive(false);
    return 0;
}
