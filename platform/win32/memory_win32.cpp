// The Windows heap returns freed memory on its own; compacting helps after fragmentation.
#include "platform/memory.h"

#include <windows.h>

namespace quay::platform {

void ReleaseFreeMemory() noexcept { ::HeapCompact(::GetProcessHeap(), 0); }

}  // namespace quay::platform
