# Cross-builds for 32-bit x86 Windows with Debian's mingw-w64 compilers
# (g++-mingw-w64-i686). HALVE_WINDOWS_PREFIX names the folder the static
# dependencies are installed into; it is searched before the compiler's own
# tree, which holds zlib (libz-mingw-w64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(mingw_triplet i686-w64-mingw32)
# The posix thread model gives the C++ library its threads and mutexes; its
# winpthread is linked in statically like everything else.
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${mingw_triplet}-strip CACHE FILEPATH "")

set(HALVE_WINDOWS_PREFIX "" CACHE PATH "Where the static Windows dependencies are installed")
set(CMAKE_FIND_ROOT_PATH ${HALVE_WINDOWS_PREFIX} /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing beyond Windows' own DLLs: the C++ runtime, libgcc and winpthread
# are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config sees only the Windows builds, and gives the flags of a static
# link (their private libraries included).
if(HALVE_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${HALVE_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(PKG_CONFIG_ARGN --static CACHE STRING "")

# Programs built here run under Wine when the build or CTest runs them.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run)
