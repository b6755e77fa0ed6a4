// POSIX processes: /proc scan by executable name, SIGKILL, fork/exec from an argument
// vector, and the start through pkexec confirmed by one line on a pipe.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace quay::platform {
namespace {

// Only ASCII letters fold, whatever the locale (a Turkish one would fold 'I' otherwise).
bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The two-range std::equal also compares the lengths, so "quay" does not match "quay-server".
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Real user of a process, from the "Uid:" line of /proc/PID/status.
std::optional<UserId> ProcessRealUser(const std::string& dir) {
    std::ifstream in(dir + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The prefix test picks the "Uid:" line, whose fields are the real, effective, saved and
        // file-system ids. stoul skips the leading tab and stops at the next one, so
        // "Uid:\t1000\t0\t0\t0" gives the real user 1000.
        if (line.rfind("Uid:", 0) == 0) {
            try {
                return static_cast<UserId>(std::stoul(line.substr(4)));
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// File name of a process's executable; a replaced or deleted file reads "name (deleted)".
std::optional<std::string> ProcessExeName(const std::string& dir) {
    char buf[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
    // readlink adds no terminating NUL. A result that fills the whole buffer may have been cut
    // short, so it is rejected like a failed read.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // The suffix is cut only when something precedes it, so "/usr/bin/quay (deleted)" gives
    // "quay".
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each account variable loses every existing entry, duplicates included, and gets one new entry at
// the end. The child therefore sees exactly one HOME, USER, LOGNAME and SHELL, taken from the
// account.
std::vector<std::string> WithAccountEnvironment(std::vector<std::string> env, const passwd& pw) {
    const std::pair<const char*, std::string> account[] = {
        {"HOME", pw.pw_dir}, {"USER", pw.pw_name}, {"LOGNAME", pw.pw_name}, {"SHELL", pw.pw_shell}};
    for (const auto& [name, value] : account) {
        std::string prefix = std::string(name) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        env.push_back(prefix + value);
    }
    return env;
}

// Everything the child needs, prepared before fork: after it only async-signal-safe
// calls are allowed.
struct ChildPlan {
    std::vector<std::string> argv_store, env_store;
    // These point into the two stores. The stores must not change once the pointers are taken,
    // because growing or editing them could move the strings.
    std::vector<char*> argv, envp;
    bool switch_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The parent reads exactly sizeof(int) bytes from this pipe. A full read means the start failed,
// and the value is the child's errno.
[[noreturn]] void ChildFail(int err_fd) {
    int e = errno;
    (void)!write(err_fd, &e, sizeof e);
    _exit(127);
}

void PlaceFd(int from, int to, int err_fd) {
    if (from < 0) return;
    // A descriptor already in place may carry close-on-exec. Clearing that flag keeps it across
    // execve, whereas dup2's copy is already free of it.
    if (from == to) {
        if (fcntl(to, F_SETFD, 0) < 0) ChildFail(err_fd);
    } else if (dup2(from, to) < 0) {
        ChildFail(err_fd);
    }
}

[[noreturn]] void RunChild(const SpawnRequest& req, ChildPlan& plan, int err_fd) {
    sigset_t none;
    sigemptyset(&none);
    // The mask and ignored dispositions would survive execve; stop_request blocks SIGTERM and
    // SIGINT and ignores SIGPIPE. Resetting them gives the program default signal behaviour.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
    }
    if (req.new_session && setsid() < 0) ChildFail(err_fd);
    if (plan.switch_user) {
        // SECURITY: drop groups, then group, then user; a failure must not run the
        // program with the privileges we hold.
        if (setgroups(plan.groups.size(), plan.groups.data()) < 0) ChildFail(err_fd);
        if (setgid(plan.gid) < 0) ChildFail(err_fd);
        if (setuid(plan.uid) < 0) ChildFail(err_fd);
        // After switching to a non-root user, getting root back must fail. If setuid(0) succeeds,
        // the privileges were not fully dropped, so the child stops with EPERM instead of running.
        if (plan.uid != 0 && setuid(0) == 0) {
            errno = EPERM;
            ChildFail(err_fd);
        }
    }
    if (!req.working_dir.empty() && chdir(req.working_dir.c_str()) < 0) ChildFail(err_fd);
    PlaceFd(req.stdin_fd, 0, err_fd);
    PlaceFd(req.stdout_fd, 1, err_fd);
    PlaceFd(req.stderr_fd, 2, err_fd);
    // Listening sockets and files of this process must not leak into the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A successful execve closes err_fd because it is close-on-exec, and the parent reads end of
    // file. Reaching the next line means execve failed.
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    ChildFail(err_fd);
}

// For example, exit code 3 gives "exit 3", and a kill by signal 9 gives "signal 9".
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

UserId CurrentUserId() { return static_cast<UserId>(getuid()); }

std::size_t DescriptorLimit() {
    struct rlimit rl {};
    // An unlimited soft limit, or a failed query, is reported as 1048576.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024 * 1024;
    return static_cast<std::size_t>(rl.rlim_cur);
}

std::vector<ProcessId> FindProcessesByName(std::string_view name, std::optional<UserId> owner) {
    std::vector<ProcessId> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    const ProcessId self = getpid();
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Non-numeric entries such as "self" parse to 0 or leave characters behind, so they are
        // skipped, as is this process.
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        // The owner is checked before the executable link is read, so other users' processes are
        // dropped early.
        if (owner) {
            auto uid = ProcessRealUser(dir);
            if (!uid || *uid != *owner) continue;
        }
        auto exe = ProcessExeName(dir);
        if (exe && SameNameIgnoringAsciiCase(*exe, name)) found.push_back(static_cast<ProcessId>(pid));
    }
    closedir(proc);
    return found;
}

std::optional<std::vector<std::string>> ProcessEnvironment(ProcessId pid, UserId owner, std::size_t max_bytes) {
    std::string dir = "/proc/" + std::to_string(pid);
    auto uid = ProcessRealUser(dir);
    if (!uid || *uid != owner) return std::nullopt;
    int fd = open((dir + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[4096];
    ssize_t n;
    // The loop stops once max_bytes is reached, but the last read can overshoot by up to 4095
    // bytes. The resize below trims that excess before parsing.
    while (data.size() < max_bytes && (n = read(fd, buf, sizeof buf)) > 0)
        data.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (data.size() > max_bytes) data.resize(max_bytes);
    std::vector<std::string> env;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\0', start);
        // An entry cut by the size limit is dropped rather than passed on truncated.
        if (end == std::string::npos) break;
        // Entries without '=' before their NUL are skipped. For example, "A=1\0junk\0B=2" keeps
        // "A=1" and "B=2".
        if (data.find('=', start) < end) env.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return env;
}

void KillProcesses(const std::vector<ProcessId>& pids) {
    // Each kill's result is ignored, so an already gone pid does not stop the others.
    for (ProcessId pid : pids) kill(pid, SIGKILL);
}

SpawnResult Spawn(const SpawnRequest& req) {
    SpawnResult result;
    // execve does no PATH lookup, so only an absolute path is accepted. A relative name fails with
    // EINVAL before anything is forked.
    if (req.program.empty() || req.program[0] != '/') {
        result.error = EINVAL;
        result.message = "program path must be absolute: " + req.program;
        return result;
    }
    ChildPlan plan;
    plan.argv_store.push_back(req.program);
    plan.argv_store.insert(plan.argv_store.end(), req.args.begin(), req.args.end());
    if (req.environment) {
        plan.env_store = *req.environment;
    } else {
        for (char** e = environ; e && *e; ++e) plan.env_store.emplace_back(*e);
    }
    if (req.run_as) {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        // The 16 KiB buffer bounds the account entry. A lookup error or an unknown uid is reported
        // as ENOENT.
        if (getpwuid_r(*req.run_as, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
            result.error = ENOENT;
            result.message = "no account for user " + std::to_string(*req.run_as);
            return result;
        }
        plan.switch_user = true;
        plan.uid = pw.pw_uid;
        plan.gid = pw.pw_gid;
        // getgrouplist starts with 64 slots. When the user has more groups, it returns -1 and sets
        // count to the needed size, so the second call fills a vector of that size. The last
        // resize trims to the real number: a user in 3 groups ends with 3 entries.
        int count = 64;
        plan.groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, plan.groups.data(), &count) < 0) {
            plan.groups.resize(static_cast<std::size_t>(count));
            getgrouplist(pw.pw_name, pw.pw_gid, plan.groups.data(), &count);
        }
        plan.groups.resize(static_cast<std::size_t>(count));
        plan.env_store = WithAccountEnvironment(std::move(plan.env_store), pw);
    }
    // The pointers are taken only after every change to the stores.
    for (auto& s : plan.argv_store) plan.argv.push_back(s.data());
    plan.argv.push_back(nullptr);
    for (auto& s : plan.env_store) plan.envp.push_back(s.data());
    plan.envp.push_back(nullptr);

    int err_pipe[2];
    // Close-on-exec on both ends lets a successful execve close the child's write end, which the
    // parent sees as end of file.
    if (pipe2(err_pipe, O_CLOEXEC) < 0) {
        result.error = errno;
        result.message = std::strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.error = errno;
        result.message = std::strerror(errno);
        close(err_pipe[0]);
        close(err_pipe[1]);
        return result;
    }
    if (pid == 0) {
        close(err_pipe[0]);
        RunChild(req, plan, err_pipe[1]);
    }
    // Without closing its own write end, the parent's read would never see end of file after a
    // successful exec.
    close(err_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(err_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    // A full errno means the child already ended with 127, so it is reaped here and no pid is
    // returned. A read of 0 means execve succeeded.
    if (n == sizeof child_errno) {
        waitpid(pid, nullptr, 0);
        result.error = child_errno;
        result.message = "cannot start " + req.program + ": " + std::strerror(child_errno);
        return result;
    }
    result.pid = pid;
    return result;
}

std::optional<int> WaitProcess(ProcessId pid, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        // A negative timeout blocks in waitpid. Otherwise WNOHANG returns 0 while the child runs,
        // and the loop polls every 10 ms until the deadline.
        pid_t r = waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (r == pid) return status;
        // Errors other than EINTR, such as ECHILD for a pid already reaped, end the wait with
        // nothing.
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Creating a file needs both write and search permission on the folder.
bool NeedsElevation(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) != 0; }

LaunchOutcome LaunchConfirmed(const SpawnRequest& request, bool elevate, int timeout_ms, const std::string& helper) {
    LaunchOutcome out;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) < 0) {
        out.error = std::string("pipe: ") + std::strerror(errno);
        return out;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    SpawnRequest req = request;
    req.stdout_fd = pipe_fds[1];
    // When /dev/null cannot be opened, null_fd is -1 and the child inherits our standard input.
    if (req.stdin_fd < 0) req.stdin_fd = null_fd;
    req.new_session = true;
    if (elevate) {
        // The helper clears the environment and runs the program as the administrator;
        // it keeps the standard descriptors, so the confirmation pipe reaches it. Its
        // own terminal prompt stays off: the window's user would never see it, and it
        // would write to the pipe.
        req.args.insert(req.args.begin(), {"--disable-internal-agent", req.program});
        req.program = helper;
    }
    SpawnResult spawned = Spawn(req);
    // Once our copy of the write end is closed, end of file arrives as soon as the child and
    // everything it started have closed their output.
    close(pipe_fds[1]);
    if (null_fd >= 0) close(null_fd);
    if (spawned.pid < 0) {
        close(pipe_fds[0]);
        out.error = spawned.message;
        return out;
    }

    enum class Ending { kLine, kEof, kTimeout } ending = Ending::kTimeout;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The time left is recomputed on each pass, so retries after EINTR never stretch the
        // deadline.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{pipe_fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A poll that times out, or fails for a reason other than EINTR, counts as a timeout.
        if (r <= 0) break;
        char buf[256];
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ending = Ending::kEof;
            break;
        }
        // Any newline in a chunk confirms the start, and what comes before it is not checked.
        // Chunks without a newline keep the loop waiting.
        if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) {
            ending = Ending::kLine;
            break;
        }
    }
    close(pipe_fds[0]);

    if (ending == Ending::kLine) {
        out.started = true;
        // Reap it when it ends, in case this process outlives it.
        std::thread([pid = spawned.pid] { WaitProcess(pid, -1); }).detach();
        return out;
    }
    if (ending == Ending::kTimeout) {
        // A child still running 2 s after SIGTERM is not reaped here.
        kill(spawned.pid, SIGTERM);
        WaitProcess(spawned.pid, 2000);
        out.error = "the installer did not confirm its start within " + std::to_string(timeout_ms) + " ms";
        return out;
    }
    // End of file without a line: wait up to 5 s for the exit status to explain it. A child still
    // running then is left to a detached thread to reap.
    auto status = WaitProcess(spawned.pid, 5000);
    if (!status) {
        std::thread([pid = spawned.pid] { WaitProcess(pid, -1); }).detach();
        out.error = "the installer closed its output without confirming its start";
        return out;
    }
    // Exit codes 126 and 127 are read as the helper's refusal or failure only when elevating.
    // Otherwise they are reported as the program's own status.
    if (elevate && WIFEXITED(*status) && WEXITSTATUS(*status) == 126) {
        out.error = "elevation refused (pkexec " + DescribeStatus(*status) + ")";
    } else if (elevate && WIFEXITED(*status) && WEXITSTATUS(*status) == 127) {
        out.error = "elevation failed (pkexec " + DescribeStatus(*status) + ")";
    } else {
        out.error = "the installer ended without confirming its start (" + DescribeStatus(*status) + ")";
    }
    return out;
}

LaunchOutcome RunAs(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                    int timeout_ms, const std::string& helper, bool force_elevation) {
    SpawnRequest req;
    req.program = program;
    req.args = args;
    req.working_dir = working_dir;
    bool elevate = force_elevation || NeedsElevation(working_dir);
    // The helper is checked for execute permission before anything starts, so a missing helper
    // gives a clear reason.
    if (elevate && access(helper.c_str(), X_OK) != 0) {
        return {false, "elevation needed to write " + working_dir + " but " + helper + " is not available"};
    }
    return LaunchConfirmed(req, elevate, timeout_ms, helper);
}

void ConfirmStarted(std::string_view line) {
    struct stat st {};
    // The line goes out only when standard output is a pipe, so a run from a terminal prints
    // nothing. Standard output is pointed at /dev/null in either case.
    if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) (void)!write(1, line.data(), line.size());
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        close(null_fd);
    }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // With argc of 1 or less there are no arguments, and the result is empty.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// With SIGPIPE ignored, a write after the launcher closes its end of the pipe fails with EPIPE
// instead of ending the process.
void PrepareHelperProcess() { signal(SIGPIPE, SIG_IGN); }

}  // namespace quay::platform
