# Cross-builds the Linux program and its in-process test suites for 64-bit
# Arm with Debian's cross compiler (g++-aarch64-linux-gnu), and runs what
# the build runs (the tests, their discovery) under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DQV_TERMINAL_DISPLAY=OFF
# GoogleTest is built from Debian's sources (package googletest) with the
# same compiler. The terminal back end would need ncursesw for arm64, which
# the stage does not install. scripts/lib/stages.sh (qv_aarch64_packages)
# installs everything this needs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QV_CROSS_PREFIX aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${QV_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QV_CROSS_PREFIX}-g++ REQUIRED)

# The target's C library and C++ runtime, as the cross compiler's packages
# lay them out.
set(QV_CROSS_ROOT /usr/${QV_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH ${QV_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run under qemu-user on Debian's arm64 C library and
# C++ runtime (libc6:arm64, libstdc++6:arm64, multiarch), not the cross
# compiler's copy under /usr/aarch64-linux-gnu: that one has no iconv
# modules, and the layer reads its resources through iconv (UTF-16 to GBK).
# "-L /" keeps the loader, the C library and its modules one release: with
# the cross tree as -L, its loader took the arm64 C library from /lib and a
# test hung inside it. No binfmt registration is needed, nor used: a test
# cannot start a target program by itself.
find_program(QV_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(QV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_QEMU_AARCH64} -L /)
endif()
