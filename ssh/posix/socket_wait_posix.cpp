// poll()-based wait for input on a socket.
#include <poll.h>

#include <cerrno>

#include "ssh/socket_wait.h"

namespace quay::ssh {

bool WaitReadable(int native_socket, int timeout_ms) {
    pollfd p{native_socket, POLLIN, 0};
    while (true) {
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

}  // namespace quay::ssh
