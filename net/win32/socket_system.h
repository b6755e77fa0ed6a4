// The system headers of the socket calls, for the files of this library shared by all systems.
#pragma once

#include "net/win32/winsock.h"
