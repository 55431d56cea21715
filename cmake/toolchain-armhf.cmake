# ARMv7 hard-float cross build; unit tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC notes at every vector of a type like HeapEntry that its passing of such arguments changed in
# GCC 7.1: that concerns code built by GCC 6 and older, which nothing here links against, and the
# notes bury real warnings in the build log. Only that note is silenced.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(TARVO_ARMHF_SYSROOT /usr/arm-linux-gnueabihf CACHE PATH "Run-time root of the cross toolchain")
set(CMAKE_FIND_ROOT_PATH ${TARVO_ARMHF_SYSROOT} /usr/lib/arm-linux-gnueabihf ${CMAKE_SOURCE_DIR}/build-armhf-sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The loader of the cross toolchain also searches /lib/arm-linux-gnueabihf, where Debian's own
# (newer) armhf C library lives once any :armhf package is installed; mixing that C library with the
# toolchain's loader crashes every thread start. The toolchain's own /lib comes first.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;${TARVO_ARMHF_SYSROOT};-E;LD_LIBRARY_PATH=/lib)
