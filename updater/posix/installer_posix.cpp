// The installer's system side on POSIX: pkexec tells who asked, the copy is made with
// mkostemp and renamed over the target, programs restart as that user.
#include "updater/installer_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/limits.h"
#include "updater/installer.h"
#include "updater/sha256.h"

namespace quay::updater {
namespace {

using platform::UserId;

// The user who asked for the update: pkexec names it when it elevated us.
UserId InvokingUser() {
    if (geteuid() == 0) {
        if (const char* s = std::getenv("PKEXEC_UID")) {
            char* end = nullptr;
            unsigned long v = std::strtoul(s, &end, 10);
            if (end != s && *end == '\0') return static_cast<UserId>(v);
        }
    }
    return platform::CurrentUserId();
}

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// SECURITY: the server runs as the user who asked for the update, never as the
// administrator (it would pick another data folder, key and master password).
void Apply(const Invoker& invoker, platform::SpawnRequest& req) {
    if (!invoker.elevated) return;
    req.run_as = invoker.user;
    req.environment = invoker.session_env.value_or(std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"});
}

}  // namespace

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Invoker FindInvoker() {
    Invoker invoker{InvokingUser(), false, std::nullopt};
    invoker.elevated = geteuid() == 0 && invoker.user != 0;
    if (invoker.elevated) {
        invoker.session_env = platform::ProcessEnvironment(getppid(), invoker.user, limits::kInstallerEnvironMaxBytes);
    }
    return invoker;
}

void RemoveSource(const std::string& path) { unlink(path.c_str()); }

void Restart(const std::string& program, const std::string& folder, const Invoker& invoker) {
    platform::SpawnRequest req;
    req.program = program;
    req.working_dir = folder;
    req.new_session = true;
    Fd null_in{open("/dev/null", O_RDONLY | O_CLOEXEC)};
    req.stdin_fd = null_in.fd;
    Apply(invoker, req);
    platform::Spawn(req);  // a failed restart is not reported: the replacement stands
}

// The error also goes to the desktop when a notifier is installed: the installer has
// no terminal when the server started it.
void ReportFailure(const std::string& text, const Invoker& invoker) {
    static constexpr const char* kNotifier = "/usr/bin/notify-send";
    if (access(kNotifier, X_OK) != 0) return;
    platform::SpawnRequest req;
    req.program = kNotifier;
    req.args = {"--urgency=critical", "--icon=dialog-error", "FTP Server update", text};
    Fd null_fd{open("/dev/null", O_RDWR | O_CLOEXEC)};
    req.stdin_fd = req.stdout_fd = req.stderr_fd = null_fd.fd;
    Apply(invoker, req);
    auto started = platform::Spawn(req);
    if (started.pid > 0) platform::WaitProcess(started.pid, 5000);
}

int ReplaceTarget(const std::string& source, const std::string& target, const std::string& sha256,
                  std::string& reason) {
    reason.clear();
    // SECURITY: the source lies in the user's folder; a link there must not make us
    // (possibly elevated) read another file.
    Fd in{open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return errno;
    struct stat src_st {};
    if (fstat(in.fd, &src_st) < 0) return errno;
    if (!S_ISREG(src_st.st_mode)) return EINVAL;

    std::string tmp = FolderOf(target) + "/." + FileNameOf(target) + ".new-XXXXXX";
    Fd out{mkostemp(tmp.data(), O_CLOEXEC)};
    if (out.fd < 0) return errno;
    auto fail = [&](int err) {
        unlink(tmp.c_str());
        return err;
    };

    // The digest is computed over the bytes written to the copy, so a source swapped
    // after the server's check cannot be installed.
    Sha256 digest;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        digest.Update(buf.data(), static_cast<std::size_t>(n));
        if (!WriteAll(out.fd, buf.data(), static_cast<std::size_t>(n))) return fail(errno ? errno : EIO);
    }
    if (!sha256.empty() && !SameDigest(digest.HexFinal(), sha256)) {
        reason = "sha256 mismatch";
        return fail(EINVAL);
    }

    mode_t mode = 0755;
    struct stat old_st {};
    bool had_target = stat(target.c_str(), &old_st) == 0;
    if (had_target) {
        mode = old_st.st_mode & 0777;
        mode |= (mode & 0444) >> 2;  // executable wherever readable
        if (geteuid() == 0 && fchown(out.fd, old_st.st_uid, old_st.st_gid) < 0) return fail(errno);
    }
    if (fchmod(out.fd, mode) < 0) return fail(errno);
    if (fsync(out.fd) < 0) return fail(errno);
    if (rename(tmp.c_str(), target.c_str()) < 0) return fail(errno);
    Fd dir{open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) fsync(dir.fd);
    return 0;
}

}  // namespace quay::updater
