# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The win32 thread model is enough: the game's one wait is std::this_thread::sleep_for, which it
# provides, and it spares the program the winpthread library.
set(GBE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GBE_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${GBE_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${GBE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GBE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and libgcc go into the program, so its folder runs on a bare Windows with
# nothing but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The static runtime brings its own debugging sections; a release leaves them out, which halves
# the program.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
