# Cross build for i686 Windows with Debian's mingw-w64 (the POSIX thread model, whose
# C++ library has std::thread and std::mutex).  Programs and the DLL link the compiler's
# runtime statically, so they need no DLL beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TIDELNK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
