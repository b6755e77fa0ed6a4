// Share-mode opens on Windows: the system itself refuses an opening that conflicts with
// one already there, in any process, so the table of file_share.h is only the in-process
// view of the same rule. For the Windows sources (the file engines' opens).
#pragma once

#include "platform/file_share.h"

#include <windows.h>

#include <string>

namespace quay::platform::win {

// The dwShareMode that lets others do what `mode` does not deny; deleting and renaming
// stay shared.
DWORD ShareModeFlags(const ShareMode& mode);

// Opens `path` with CreateFileW and ShareModeFlags(mode). `flags` are the C runtime's
// _O_RDONLY/_O_WRONLY/_O_RDWR, _O_CREAT, _O_EXCL, _O_TRUNC and _O_APPEND. Gives a C runtime
// descriptor (>= 0) owned by the caller, or -errno: -EACCES when the system refuses the
// sharing, -ENOENT, -EEXIST.
int OpenWithShareMode(const std::string& path, int flags, const ShareMode& mode);

}  // namespace quay::platform::win
