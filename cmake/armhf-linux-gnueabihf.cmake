# The board's build: 32-bit ARM with hardware floating point (Debian armhf), with
# Debian's cross compilers and the armhf development packages from the same machine
# (multiarch). Test programs run under qemu-arm-static, which finds the armhf loader
# and libraries in the multiarch folders.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(HFAMP_DEB_ARCH armhf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC's notes that the ARM calling convention of some standard types changed in GCC 7.1
# concern mixing objects of older compilers; everything here is built by one.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch: the armhf libraries, their CMake and pkg-config files sit beside the build
# host's own under /usr/lib/arm-linux-gnueabihf, and only those are looked at.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(HFAMP_QEMU_ARM qemu-arm-static)
if(HFAMP_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HFAMP_QEMU_ARM})
endif()
