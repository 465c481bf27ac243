# Shared by the toolchain files beside it: a cross build for Debian's
# architecture whose GNU triplet MAZE_CROSS_TRIPLET names, with the cross
# compilers of Debian's g++-TRIPLET package, the target's libraries and
# pkg-config files from its multiarch folder (the :ARCH development
# packages) and, where this machine cannot run the target's programs, the
# emulator that runs them (qemu-user-static) for the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MAZE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MAZE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MAZE_CROSS_MULTIARCH})
# The target's .pc files only; a folder a caller names (a test's, with only
# ncurses in it) wins.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MAZE_CROSS_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
endif()
