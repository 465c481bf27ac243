# 64-bit Arm (Debian's arm64), run under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MAZE_CROSS_TRIPLET aarch64-linux-gnu)
set(MAZE_CROSS_MULTIARCH aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
