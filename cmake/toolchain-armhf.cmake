# Cross build for the board: 32-bit ARMv7 with hardware floating point
# (arm-linux-gnueabihf), with Debian's cross g++ and the armhf multiarch -dev
# packages (scripts/setup-deps.sh installs both).
#   cmake --preset armhf          (build-armhf/), or
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The libraries live in the multiarch directories of this root, not in a separate
# sysroot: look for them here, and for programs (pkg-config) on the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# 64-bit time_t and file offsets: the unit must keep its clock, timers and file
# sizes right after January 2038 (glibc 2.34 and later).
add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)

# Tests run under user-mode emulation on a build machine; the armhf loader and
# libraries are found in the multiarch root, so no prefix is needed.
find_program(RTU_QEMU_ARM qemu-arm)
if(RTU_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RTU_QEMU_ARM})
endif()
