// The installer's system side on Windows: the copy is made next to the target and moved
// over it with MoveFileEx; a failure the user cannot see on a console goes to a message box.
#include "updater/installer_os.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/win32/win_text.h"
#include "updater/installer.h"
#include "updater/sha256.h"

namespace quay::updater {
namespace {

using platform::win::Handle;
using platform::win::Wide;

// Standard error that a caller reads (a pipe or a file) rather than a console nobody sees.
bool ErrorsAreCaptured() {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(err);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

}  // namespace

// The installer runs with the asking user's own (elevated) token: the same account.
Invoker FindInvoker() { return Invoker{platform::CurrentUserId(), false, std::nullopt}; }

std::string FolderOf(const std::string& path) {
    const auto sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return ".";
    // "C:\x" lives in "C:\", not in "C:" (the drive's current folder).
    if (sep == 2 && path[1] == ':') return path.substr(0, 3);
    return sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
}

std::string FileNameOf(const std::string& path) {
    const auto sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

void Restart(const std::string& program, const std::string& folder, const Invoker&) {
    platform::SpawnRequest req;
    req.program = program;
    req.working_dir = folder;
    req.new_session = true;
    const auto started = platform::Spawn(req);
    // Its exit code is of no interest: let go of the handle kept for WaitProcess.
    if (started.pid > 0) platform::WaitProcess(started.pid, 0);
}

void ReportFailure(const std::string& text, const Invoker&) {
    if (ErrorsAreCaptured()) return;  // the caller reads the text from standard error
    ::MessageBoxW(nullptr, Wide(text).c_str(), L"FTP Server update", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void RemoveSource(const std::string& path) { ::DeleteFileW(Wide(path).c_str()); }

int ReplaceTarget(const std::string& source, const std::string& target, const std::string& sha256,
                  std::string& reason) {
    reason.clear();
    // SECURITY: the source lies in the user's folder; a link there must not make the
    // elevated installer read another file.
    Handle in(::CreateFileW(Wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) return static_cast<int>(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(in.get(), &info)) return static_cast<int>(::GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_INVALID_PARAMETER;

    static std::atomic<unsigned> counter{0};
    const std::string tmp = FolderOf(target) + "\\." + FileNameOf(target) + ".new-" +
                            std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
    const std::wstring wtmp = Wide(tmp);
    Handle out(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return static_cast<int>(::GetLastError());
    auto fail = [&](DWORD err) {
        out.reset();
        ::DeleteFileW(wtmp.c_str());
        return static_cast<int>(err);
    };

    // The digest is computed over the bytes written to the copy, so a source swapped
    // after the server's check cannot be installed.
    Sha256 digest;
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            return fail(::GetLastError());
        if (n == 0) break;
        digest.Update(buf.data(), n);
        DWORD written = 0;
        if (!::WriteFile(out.get(), buf.data(), n, &written, nullptr) || written != n)
            return fail(::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT);
    }
    if (!sha256.empty() && !SameDigest(digest.HexFinal(), sha256)) {
        reason = "sha256 mismatch";
        return fail(ERROR_INVALID_DATA);
    }
    if (!::FlushFileBuffers(out.get())) return fail(::GetLastError());
    out.reset();
    if (!::MoveFileExW(wtmp.c_str(), Wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(::GetLastError());
    return 0;
}

}  // namespace quay::updater
