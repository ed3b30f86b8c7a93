# Cross build for 64-bit ARM Linux (arm64) with Debian's cross compiler
# (g++-aarch64-linux-gnu). Programs built for the tests run under qemu's user-mode emulator
# (qemu-user-static) through the arm64 loader of the cross sysroot, given that sysroot's
# libraries. Not with qemu's -L sysroot: that maps every absolute path the program opens into
# the sysroot where one exists there, "/" included, so the program's walk of a directory
# from / down would start in the sysroot and not find /tmp.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(MARLOVEN_SYSROOT /usr/aarch64-linux-gnu)
list(APPEND CMAKE_FIND_ROOT_PATH ${MARLOVEN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static ${MARLOVEN_SYSROOT}/lib/ld-linux-aarch64.so.1
    --library-path ${MARLOVEN_SYSROOT}/lib)
# Debian's name for the processor, for the package.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
