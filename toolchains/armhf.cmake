# 32-bit Arm with hardware floating point (Debian's armhf: ARMv7), run under
# qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MAZE_CROSS_TRIPLET arm-linux-gnueabihf)
set(MAZE_CROSS_MULTIARCH arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
