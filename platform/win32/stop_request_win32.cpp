// Console control events set one event; a thread watching a piped standard input sets it at
// the end of that input, so a parent that cannot send console events stops us by closing it.
#include "platform/stop_request.h"

#include <windows.h>

#include <thread>

namespace quay::platform {

namespace {

HANDLE StopEvent() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    ::SetEvent(StopEvent());
    return TRUE;
}

}  // namespace

void PrepareStopRequest() {
    StopEvent();
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in != nullptr && in != INVALID_HANDLE_VALUE && ::GetFileType(in) == FILE_TYPE_PIPE) {
        std::thread([in] {
            char buf[256];
            DWORD n = 0;
            while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
            }
            ::SetEvent(StopEvent());
        }).detach();
    }
}

void WaitForStopRequest() { ::WaitForSingleObject(StopEvent(), INFINITE); }

}  // namespace quay::platform
