// Winsock helpers shared by the socket layer's Windows files: start-up, error texts, and the
// descriptor the engines hold (an int) to the SOCKET handle Winsock takes.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace quay::net::win32 {

// WSAStartup once per process; every socket call site goes through it first.
void StartWinsock();
// The system's text for a Winsock (or Win32) error code, without the trailing line break.
std::string ErrorText(int code);

// Socket handles are kernel handles, which fit in 32 bits; INVALID_SOCKET maps to -1.
inline SOCKET Native(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<unsigned>(fd)); }
inline int FromNative(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

// Switches a socket between blocking and non-blocking calls.
inline void SetNonBlocking(int fd, bool on) {
    u_long mode = on ? 1 : 0;
    ::ioctlsocket(Native(fd), FIONBIO, &mode);
}

}  // namespace quay::net::win32
