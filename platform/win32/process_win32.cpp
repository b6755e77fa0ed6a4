// Windows processes: the tool-help snapshot by executable name, TerminateProcess,
// CreateProcess from an argument vector with only the chosen handles inherited, and the
// installer's confirmed start, elevated through the shell's "runas" verb.
#include "platform/process.h"

#include "platform/command_line.h"
#include "platform/fs.h"
#include "platform/win32/win_text.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quay::platform {
namespace {

using win::Handle;

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Only A to Z are folded. Other bytes, including UTF-8 sequences, must match exactly, and the
    // lengths must be equal.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The user of a process token, as the relative id (last sub-authority) of its SID.
std::optional<UserId> TokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    // The token is owned right after opening, so every early return below closes it.
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    auto buf = std::make_unique<unsigned char[]>(size);
    if (!::GetTokenInformation(token.get(), ::TokenUser, buf.get(), size, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid;
    if (!::IsValidSid(sid)) return std::nullopt;
    const UCHAR count = *::GetSidSubAuthorityCount(sid);
    if (count == 0) return std::nullopt;
    // For a SID S-1-5-21-a-b-c-1001 the count is 5, and index 4 gives 1001.
    return static_cast<UserId>(*::GetSidSubAuthority(sid, count - 1u));
}

// Handles of the children Spawn started, so WaitProcess can read their exit code even
// after they ended.
std::mutex children_lock;  // guards children
// Maps each pid that Spawn started to the process handle from CreateProcessW. ForgetChild closes
// and removes an entry once an exit has been seen.
std::map<ProcessId, HANDLE> children;

HANDLE ChildHandle(ProcessId pid) {
    std::lock_guard g(children_lock);
    auto it = children.find(pid);
    // The handle stays owned by the map; callers must not close it.
    return it == children.end() ? nullptr : it->second;
}

void ForgetChild(ProcessId pid) {
    std::lock_guard g(children_lock);
    auto it = children.find(pid);
    if (it == children.end()) return;
    ::CloseHandle(it->second);
    children.erase(it);
}

// A C runtime descriptor's handle duplicated as inheritable, or ours for -1.
Handle InheritableHandle(int fd, DWORD std_id) {
    // A descriptor of -1 falls back to this process's own standard handle of that kind.
    HANDLE source = fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : ::GetStdHandle(std_id);
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return Handle();
    HANDLE dup = nullptr;
    // The copy is inheritable (TRUE) with the same access. An empty Handle comes back when there
    // is no source or the copy fails.
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(dup);
}

// The UTF-16 environment block: sorted "NAME=value" entries, each ended by a NUL, and a
// final NUL.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
    std::vector<std::wstring> entries;
    for (const auto& e : env)
        if (e.find('=', 1) != std::string::npos && e.find('\0') == std::string::npos) entries.push_back(win::Wide(e));
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) < 0; });
    std::wstring block;
    for (const auto& e : entries) block.append(e).push_back(L'\0');
    block.push_back(L'\0');
    // An empty list still yields two NULs, the empty entry's end and the block's end.
    if (entries.empty()) block.push_back(L'\0');
    return block;
}

bool IsAbsolute(const std::string& p) {
    // Only "X:\" drive paths and paths starting with two separators count; "C:x" and "\x" do not.
    return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
           (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/'));
}

// The launcher builds this name from its own id, and the installer from its parent's id, so both
// reach the same pipe.
std::string PipeName(DWORD pid) { return "\\\\.\\pipe\\quay-confirm-" + std::to_string(pid); }

// Reads from the pipe until a line, its end or the deadline; anonymous pipes cannot wait
// with a time-out, so it looks every few milliseconds.
enum class Ending { kLine, kEof, kTimeout };
// A timeout of 0 still peeks once before returning kTimeout.
Ending WaitForLine(HANDLE pipe, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) {
            const DWORD e = ::GetLastError();
            // A named pipe not yet connected is no end: the installer has not opened it yet.
            if (e != ERROR_PIPE_LISTENING && e != ERROR_BAD_PIPE) return Ending::kEof;
        } else if (avail > 0) {
            char buf[256];
            DWORD n = 0;
            if (!::ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return Ending::kEof;
            // Only the newline matters and the bytes before it are discarded, so a line split
            // across reads is found when its '\n' arrives.
            if (std::find(buf, buf + n, '\n') != buf + n) return Ending::kLine;
            // Continuing skips the deadline check and the sleep, so buffered data is drained at
            // once.
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Ending::kTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Returns 0 when the snapshot fails or this process's own entry is not in it.
DWORD ParentProcessId() {
    Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return 0;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e))
        if (e.th32ProcessID == self) return e.th32ParentProcessID;
    return 0;
}

}  // namespace

// 0 when the token cannot be read.
UserId CurrentUserId() { return TokenUser(::GetCurrentProcess()).value_or(0); }

// The C runtime's descriptor table (files the engines open by descriptor) holds 2048
// entries; sockets and other handles have no small limit of their own.
std::size_t DescriptorLimit() { return 2048; }

std::vector<ProcessId> FindProcessesByName(std::string_view name, std::optional<UserId> owner) {
    std::vector<ProcessId> found;
    Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return found;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
        // The caller itself and the idle entry with pid 0 are never reported.
        if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
        // szExeFile holds only the executable's file name, so name must be a bare file name such
        // as "x.exe".
        if (!SameNameIgnoringAsciiCase(win::Utf8(e.szExeFile), name)) continue;
        if (owner) {
            // When an owner is given, processes that cannot be opened or whose token cannot be
            // read are left out.
            Handle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
            const auto user = p ? TokenUser(p.get()) : std::nullopt;
            if (!user || *user != *owner) continue;
        }
        found.push_back(static_cast<ProcessId>(e.th32ProcessID));
    }
    return found;
}

// Another process's environment lives in its own address space; reading it would take
// debugging rights over it. The installer restarts the server with its own environment.
std::optional<std::vector<std::string>> ProcessEnvironment(ProcessId, UserId, std::size_t) { return std::nullopt; }

void KillProcesses(const std::vector<ProcessId>& pids) {
    for (ProcessId pid : pids) {
        // Processes that cannot be opened for termination are skipped without error, and the
        // others are ended with exit code 1.
        Handle p(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
        if (p) ::TerminateProcess(p.get(), 1);
    }
}

SpawnResult Spawn(const SpawnRequest& req) {
    SpawnResult result;
    // Failures come back in result.error and result.message rather than as exceptions. On success
    // the process handle is kept for WaitProcess.
    if (!IsAbsolute(req.program)) {
        result.error = EINVAL;
        result.message = "program path must be absolute: " + req.program;
        return result;
    }
    if (req.run_as) {
        result.error = ENOSYS;
        result.message = "cannot start " + req.program + " as another user";
        return result;
    }
    std::wstring cmd;
    try {
        // Building the command line can throw for arguments it cannot encode; that is reported as
        // EINVAL.
        cmd = win::Wide(WindowsCommandLine(req.program, req.args));
    } catch (const std::exception& e) {
        result.error = EINVAL;
        result.message = e.what();
        return result;
    }
    // Each Handle closes this process's copy when Spawn returns, after the child has received its
    // own.
    Handle in = InheritableHandle(req.stdin_fd, STD_INPUT_HANDLE);
    Handle out = InheritableHandle(req.stdout_fd, STD_OUTPUT_HANDLE);
    Handle err = InheritableHandle(req.stderr_fd, STD_ERROR_HANDLE);

    // Only these handles reach the child: listening sockets and open files of this
    // process must not leak into the program.
    std::vector<HANDLE> inherit;
    // Null handles, which come from a missing source or a failed copy, are left out of the list.
    for (HANDLE h : {in.get(), out.get(), err.get()})
        if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    auto attr_buf = std::make_unique<unsigned char[]>(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.get());
    bool have_attrs = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) != 0;
    // When the handle list cannot be attached, the launch goes on with a plain STARTUPINFO and no
    // list.
    if (have_attrs && !inherit.empty() &&
        !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                     inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        ::DeleteProcThreadAttributeList(attrs);
        have_attrs = false;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out.get();
    si.StartupInfo.hStdError = err.get();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (have_attrs) {
        si.lpAttributeList = attrs;
        // cb must match the structure the flags announce: the extended size only together with
        // EXTENDED_STARTUPINFO_PRESENT.
        si.StartupInfo.cb = sizeof si;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        si.StartupInfo.cb = sizeof si.StartupInfo;
    }
    // A new process group keeps this console group's Ctrl+C from reaching the child.
    if (req.new_session) flags |= CREATE_NEW_PROCESS_GROUP;
    std::wstring env_block;
    if (req.environment) env_block = EnvironmentBlock(*req.environment);
    const std::wstring program = win::Wide(req.program);
    const std::wstring dir = win::Wide(req.working_dir);
    PROCESS_INFORMATION pi{};
    // Inheritance is switched on only when there are handles to pass. With the attribute list
    // attached, only the listed handles reach the child.
    const BOOL ok = ::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                                     flags, req.environment ? env_block.data() : nullptr,
                                     dir.empty() ? nullptr : dir.c_str(), reinterpret_cast<STARTUPINFOW*>(&si), &pi);
    // The error is captured before DeleteProcThreadAttributeList can change it.
    const DWORD error = ::GetLastError();
    if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
    if (!ok) {
        result.error = win::ErrnoOf(error);
        result.message = "cannot start " + req.program + ": " + win::ErrorText(error);
        return result;
    }
    ::CloseHandle(pi.hThread);
    result.pid = static_cast<ProcessId>(pi.dwProcessId);
    std::lock_guard g(children_lock);
    children[result.pid] = pi.hProcess;
    return result;
}

// Uses the kept handle for our own children and otherwise opens the pid; a negative timeout waits
// forever. It returns nullopt on timeout, on open failure or on an unreadable exit code.
std::optional<int> WaitProcess(ProcessId pid, int timeout_ms) {
    HANDLE h = ChildHandle(pid);
    Handle opened;
    if (!h) {
        opened.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
        if (!opened) return std::nullopt;
        h = opened.get();
    }
    if (::WaitForSingleObject(h, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    const bool have_code = ::GetExitCodeProcess(h, &code) != 0;
    // After an exit the kept handle is closed and forgotten, so a later wait on the same pid must
    // open it by id.
    ForgetChild(pid);
    if (!have_code) return std::nullopt;
    return static_cast<int>(code);
}

bool NeedsElevation(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    const std::string probe =
        "~elevation-probe-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".tmp";
    return !ProbeWritable(folder, probe);
}

// Counts the program as started only when it writes a line: on its standard output when launched
// directly, or on a named pipe when elevated.
LaunchOutcome LaunchConfirmed(const SpawnRequest& request, bool elevate, int timeout_ms, const std::string&) {
    LaunchOutcome out;
    Handle read_end;
    ProcessId pid = -1;
    Handle process;
    if (!elevate) {
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        // The child gets the write end of this anonymous pipe as its standard output, and this
        // process keeps the read end.
        if (!::CreatePipe(&r, &w, nullptr, 0)) {
            out.error = "pipe: " + win::ErrorText(::GetLastError());
            return out;
        }
        read_end.reset(r);
        Handle write_end(w);
        // Spawn passes the child its own copy, and this descriptor is closed right after Spawn.
        // The child then holds the only write end, so its exit reads as end of stream.
        const int out_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end.release()), _O_WRONLY | _O_BINARY);
        // NUL becomes standard input when none is given, so the child does not read this process's
        // input.
        const int null_fd = ::_wopen(L"NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        SpawnRequest req = request;
        req.stdout_fd = out_fd;
        if (req.stdin_fd < 0) req.stdin_fd = null_fd;
        req.new_session = true;
        SpawnResult spawned = Spawn(req);
        if (out_fd >= 0) ::_close(out_fd);
        if (null_fd >= 0) ::_close(null_fd);
        // A negative pid marks a failed Spawn; its message becomes the launch error.
        if (spawned.pid < 0) {
            out.error = spawned.message;
            return out;
        }
        pid = spawned.pid;
    } else {
        // An elevated program does not inherit our handles: it confirms on a named pipe
        // that carries our process id (it finds us as its parent). FIRST_PIPE_INSTANCE:
        // a pipe of that name made by someone else first makes the launch fail rather
        // than hand the confirmation to them.
        read_end.reset(::CreateNamedPipeW(
            win::Wide(PipeName(::GetCurrentProcessId())).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 4096, 0, nullptr));
        if (!read_end) {
            out.error = "pipe: " + win::ErrorText(::GetLastError());
            return out;
        }
        std::string params;
        // ShellExecuteExW takes one parameter string, so the arguments are quoted and joined with
        // spaces; the program goes separately in lpFile.
        for (const auto& a : request.args) params += (params.empty() ? "" : " ") + QuoteWindowsArgument(a);
        const std::wstring file = win::Wide(request.program);
        const std::wstring wparams = win::Wide(params);
        const std::wstring dir = win::Wide(request.working_dir);
        SHELLEXECUTEINFOW sei{};
        sei.cbSize = sizeof sei;
        // NOCLOSEPROCESS returns the process handle used below to see the installer exit, NOASYNC
        // finishes the launch before the call returns, and NO_UI suppresses error dialogs.
        sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        sei.lpVerb = L"runas";
        sei.lpFile = file.c_str();
        sei.lpParameters = wparams.c_str();
        sei.lpDirectory = dir.empty() ? nullptr : dir.c_str();
        sei.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&sei)) {
            const DWORD e = ::GetLastError();
            // ERROR_CANCELLED is what comes back when the user declines the elevation prompt.
            out.error = e == ERROR_CANCELLED ? "elevation refused" : "ShellExecute failed (" + win::ErrorText(e) + ")";
            return out;
        }
        process.reset(sei.hProcess);
        // Without a process handle, pid stays -1, and only the pipe and the deadline decide the
        // outcome.
        pid = process ? static_cast<ProcessId>(::GetProcessId(process.get())) : -1;
    }

    // Listening named pipes connect on the first read attempt (PIPE_NOWAIT).
    Ending ending = Ending::kTimeout;
    // Polls until the installer connects, the installer exits or the deadline passes. Once
    // connected, the pipe switches to blocking reads and waits for a line in the time left.
    if (elevate) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // ERROR_PIPE_CONNECTED means the client connected before this call, which counts as
            // connected too.
            if (::ConnectNamedPipe(read_end.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
                ::SetNamedPipeHandleState(read_end.get(), &mode, nullptr, nullptr);
                // The time left is clamped at 0: with 10000 ms allowed and a connection after 3000
                // ms, about 7000 ms remain.
                ending = WaitForLine(read_end.get(), static_cast<int>(std::max<long long>(left, 0)));
                break;
            }
            // An installer that exits before connecting ends the wait as end of stream.
            if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
                ending = Ending::kEof;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        ending = WaitForLine(read_end.get(), timeout_ms);
    }
    // The read end is closed before the outcome is settled, so a late write by the installer fails
    // rather than blocks.
    read_end.reset();

    if (ending == Ending::kLine) {
        out.started = true;
        // The detached thread outlives the child and then closes its kept handle through
        // ForgetChild.
        if (!elevate) std::thread([pid] { WaitProcess(pid, -1); }).detach();  // frees its handle when it ends
        return out;
    }
    if (ending == Ending::kTimeout) {
        // The elevated installer is ended through its own handle, because its pid may be -1. A
        // direct child is ended by id.
        if (process) ::TerminateProcess(process.get(), 1);
        else KillProcesses({pid});
        // The short wait collects the exit and releases the killed child's kept handle.
        if (!elevate) WaitProcess(pid, 2000);
        out.error = "the installer did not confirm its start within " + std::to_string(timeout_ms) + " ms";
        return out;
    }
    std::optional<int> status;
    // End of stream without a line: the installer gets up to 5 s to exit so that its exit code can
    // be reported.
    if (process) {
        DWORD code = 0;
        if (::WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.get(), &code))
            status = static_cast<int>(code);
    } else {
        status = WaitProcess(pid, 5000);
    }
    if (!status) {
        // If it is still running, its handle is collected in the background once it ends.
        if (!elevate) std::thread([pid] { WaitProcess(pid, -1); }).detach();
        out.error = "the installer closed its output without confirming its start";
        return out;
    }
    out.error = "the installer ended without confirming its start (exit " + std::to_string(*status) + ")";
    return out;
}

LaunchOutcome RunAs(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                    int timeout_ms, const std::string& helper, bool force_elevation) {
    SpawnRequest req;
    req.program = program;
    req.args = args;
    req.working_dir = working_dir;
    // Elevation is used when forced, or when this process cannot write a probe file into the
    // working folder.
    return LaunchConfirmed(req, force_elevation || NeedsElevation(working_dir), timeout_ms, helper);
}

// Installer side of LaunchConfirmed: the confirmation line goes to the anonymous pipe on standard
// output, or else to the parent's named pipe.
void ConfirmStarted(std::string_view line) {
    auto write_line = [&](HANDLE h) {
        DWORD n = 0;
        return ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr) && n == line.size();
    };
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    bool done = false;
    // Only a pipe on standard output can come from a direct launch; a console or a file means the
    // installer was started some other way.
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_PIPE) done = write_line(out);
    if (!done) {
        // Started elevated: the launcher waits on the named pipe of its own process id.
        if (const DWORD parent = ParentProcessId()) {
            // If the launcher has not made the pipe or has already closed it, the open fails and
            // nothing is sent.
            Handle pipe(::CreateFileW(win::Wide(PipeName(parent)).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (pipe) write_line(pipe.get());
        }
    }
    // Nothing later may block on a pipe the launcher has stopped reading.
    const int null_fd = ::_wopen(L"NUL", _O_WRONLY | _O_BINARY);
    if (null_fd >= 0) {
        ::_dup2(null_fd, 1);
        ::_close(null_fd);
    }
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The NUL handle stays open as standard output for the rest of the process.
    if (nul != INVALID_HANDLE_VALUE) ::SetStdHandle(STD_OUTPUT_HANDLE, nul);
}

// argc and argv are ignored. The wide command line is parsed again so that non-ANSI arguments
// survive, and entry 0, the program, is skipped.
std::vector<std::string> ProgramArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(win::Utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

// Windows raises no signal for a closed pipe; only the console window needs hiding, and
// only when it is ours alone (started from a command prompt, it is the user's window).
void PrepareHelperProcess() {
    DWORD processes[2];
    HWND console = ::GetConsoleWindow();
    // A list of exactly one process means this process alone uses the console; a buffer of two is
    // enough to tell one from more.
    if (console && ::GetConsoleProcessList(processes, 2) == 1) ::ShowWindow(console, SW_HIDE);
}

}  // namespace quay::platform
