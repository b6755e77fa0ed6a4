// SIGTERM and SIGINT are blocked in every thread and taken synchronously by sigwait.
#include "platform/stop_request.h"

#include <pthread.h>
#include <csignal>

namespace quay::platform {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void PrepareStopRequest() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a connection the peer has reset fails with its error instead.
    std::signal(SIGPIPE, SIG_IGN);
}

void WaitForStopRequest() {
    const sigset_t set = StopSignals();
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace quay::platform
