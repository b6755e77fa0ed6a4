# Cross-compiles for 64-bit Windows with Debian's mingw-w64, the "-posix" thread variant
# (its libstdc++ has std::thread, std::mutex and std::condition_variable).
# QUAY_WIN_PREFIX names the folder that holds the cross-built OpenSSL and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUAY_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUAY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUAY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUAY_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUAY_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUAY_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Look for libraries and headers only in the mingw sysroot and the cross-built prefix,
# programs only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUAY_MINGW_TRIPLE} ${QUAY_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUAY_WIN_PREFIX)

# The programs carry their C and C++ runtimes, so they start on a system (or a Wine
# prefix) without the mingw DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 API level: SHGetKnownFolderPath, CreateSymbolicLinkW flags, DWM attributes.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# Test programs run under Wine, headless and quiet, in the build folder's own prefix.
find_program(QUAY_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUAY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDLLOVERRIDES=mscoree,mshtml= ${QUAY_WINE})
endif()
