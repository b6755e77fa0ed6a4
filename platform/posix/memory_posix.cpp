// glibc keeps freed memory in its per-thread arenas; malloc_trim returns it.
#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quay::platform {

void ReleaseFreeMemory() noexcept {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace quay::platform
