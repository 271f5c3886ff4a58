# Cross-building for 64-bit Windows from Debian with mingw-w64
# (g++-mingw-w64-x86-64-posix: the posix-threads compilers, so std::thread works).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RELAYCARD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RELAYCARD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RELAYCARD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${RELAYCARD_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RELAYCARD_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe runs alone: no libgcc/libstdc++/winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
