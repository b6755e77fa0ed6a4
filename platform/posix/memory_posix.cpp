// glibc keeps freed memory in its per-thread arenas; malloc_trim returns what lies in their
// free lists, and a fixed trim threshold makes each free return an arena's unused top.
#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quay::platform {

void ReleaseFreeMemory() noexcept {
#if defined(__GLIBC__)
    // glibc raises its trim threshold to twice the largest mapped block freed so far (up to
    // 64 MiB), and a thread's arena then keeps that much free memory at its top for good:
    // malloc_trim shrinks only the main arena's top. After a 4 MiB buffer was freed, every
    // connection thread kept ~3 MiB. A fixed threshold lets each later free hand it back.
    static const bool fixed_threshold = ::mallopt(M_TRIM_THRESHOLD, 128 * 1024) == 1;
    (void)fixed_threshold;
    ::malloc_trim(0);
#endif
}

}  // namespace quay::platform
