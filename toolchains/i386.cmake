# 32-bit x86 (Debian's i386): built with i686-linux-gnu-g++, and run as it is,
# since an amd64 machine runs i386 programs itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MAZE_CROSS_TRIPLET i686-linux-gnu)
set(MAZE_CROSS_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
