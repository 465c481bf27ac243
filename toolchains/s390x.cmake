# IBM Z (Debian's s390x), big-endian, run under qemu-s390x-static. Its
# development packages cannot be installed beside amd64's, so the tests run
# on the cross compiler's own C library and C++ run-time, which
# qemu finds under -L; only the core without curses builds for it
# (MAZE_CORE_ONLY).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MAZE_CROSS_TRIPLET s390x-linux-gnu)
set(MAZE_CROSS_MULTIARCH s390x-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x-static -L /usr/s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
