// Handing freed heap memory back to the system after a large, short-lived burst (a big
// listing, many at once), so the process does not stay at its peak size.
#pragma once

namespace quay::platform {

// Best effort; cheap enough to call after each large piece of work, not per allocation.
// The first call also makes memory freed from then on go back to the system promptly, so
// a server calls it once when it starts.
void ReleaseFreeMemory() noexcept;

}  // namespace quay::platform
