// Every size, count and time limit of the engines, in one place.
// Each limit is tested at its value and one past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quay::limits {

// ---- settings, logs ---------------------------------------------------------

// ---- FTP --------------------------------------------------------------------

// ---- storage ----------------------------------------------------------------

// ---- SSH transport and authentication ----------------------------------------

// ---- SSH connection layer and SFTP --------------------------------------------

// ---- update -----------------------------------------------------------------

}  // namespace quay::limits
