# Cross-building for Debian's arm64 with its cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 libraries of a multiarch system
# (dpkg --add-architecture arm64; libspng-dev:arm64 ...): scripts/arm64.sh
# installs both and builds with this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config answers for the arm64 libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs made here run under qemu-user (qemu-user-static) with the arm64
# libraries of /usr/aarch64-linux-gnu and of the multiarch system.
find_program(SHADEPORT_QEMU_AARCH64 qemu-aarch64-static)
if(SHADEPORT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SHADEPORT_QEMU_AARCH64})
endif()
