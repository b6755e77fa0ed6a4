// Helpers shared by the Windows sources: UTF-8 <-> UTF-16 conversion (the program's text
// is UTF-8; the wide API is the only one that reaches every file name), system error
// texts, and an owner of a kernel handle.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace quay::platform::win {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// "<text of the system error>" without the trailing line break.
std::string ErrorText(DWORD code);

// Throws PlatformError("<what>: <text of code>").
[[noreturn]] void ThrowError(const std::string& what, DWORD code);

// The errno value closest to a system error, for interfaces that report errno values.
int ErrnoOf(DWORD code);
// The same for operations on files and folders, where a file another opener holds is busy
// (EBUSY) rather than refused, and a name too long or a link that cannot be followed say so.
int FileErrnoOf(DWORD code);

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (h_) ::CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace quay::platform::win
