# Cross build for Linux on ARM64 with Debian's aarch64-linux-gnu toolchain against a sysroot of
# Debian's arm64 packages (scripts/arm64-sysroot.sh). The sysroot comes from the environment
# (QM_ARM64_SYSROOT), since CMake reads this file again where cache variables are not visible.
# Programs run through qemu-user, so test discovery and the test suite work on an x86-64 host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT DEFINED ENV{QM_ARM64_SYSROOT})
  message(FATAL_ERROR "set QM_ARM64_SYSROOT to a sysroot made by scripts/arm64-sysroot.sh")
endif()
set(qm_sysroot $ENV{QM_ARM64_SYSROOT})

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT ${qm_sysroot})
set(CMAKE_FIND_ROOT_PATH ${qm_sysroot})
# Programs (javac, dot, the compilers) are the host's; everything linked comes from the sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${qm_sysroot})
set(ENV{PKG_CONFIG_LIBDIR}
    ${qm_sysroot}/usr/lib/aarch64-linux-gnu/pkgconfig:${qm_sysroot}/usr/share/pkgconfig)

# The JNI headers of the target's JDK; the host's JDK still compiles the Java classes.
set(QM_TARGET_JAVA_HOME ${qm_sysroot}/usr/lib/jvm/java-17-openjdk-arm64 CACHE PATH "" FORCE)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${qm_sysroot})
