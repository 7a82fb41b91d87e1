# Cross build for the ARM board: any ARM GCC toolchain given by its prefix, Debian's
# g++-arm-linux-gnueabi by default. Code for the board is ARMv4T (ARM7TDMI), ARM state,
# without exceptions or RTTI; the program runs on a PC under qemu-arm.
#
#   TOBRIN_ARM_PREFIX   toolchain prefix, with the trailing dash (arm-linux-gnueabi-,
#                       arm-uclinux-uclibcgnueabi-, or a full path such as /opt/x/bin/arm-none-linux-)
#   TOBRIN_ARM_STATIC   link executables with -static (the board image)
#   TOBRIN_ARM_FLAT     link executables into uClinux flat binaries (-Wl,-elf2flt)
#   TOBRIN_ARM_SYSROOT  the target root for qemu-arm -L (found from the compiler)
cmake_minimum_required(VERSION 3.25)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TOBRIN_ARM_PREFIX "arm-linux-gnueabi-" CACHE STRING "ARM toolchain prefix, with the trailing dash")
option(TOBRIN_ARM_STATIC "Link ARM executables statically" OFF)
option(TOBRIN_ARM_FLAT "Link ARM executables into uClinux flat binaries (elf2flt)" OFF)
# try_compile projects read the toolchain file again: hand the settings on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  TOBRIN_ARM_PREFIX TOBRIN_ARM_STATIC TOBRIN_ARM_FLAT TOBRIN_ARM_SYSROOT)

set(CMAKE_C_COMPILER "${TOBRIN_ARM_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${TOBRIN_ARM_PREFIX}g++")

# The target root: a real sysroot if the compiler has one, else the directory that holds
# the C library's lib/ (Debian keeps it beside the cross compiler, not under a sysroot).
execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-sysroot
  OUTPUT_VARIABLE _tobrin_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _tobrin_rc ERROR_QUIET)
if(NOT _tobrin_rc EQUAL 0 OR _tobrin_sysroot STREQUAL "/")
  set(_tobrin_sysroot "")
endif()
if(NOT _tobrin_sysroot STREQUAL "")
  set(CMAKE_SYSROOT "${_tobrin_sysroot}")
endif()
if(NOT DEFINED TOBRIN_ARM_SYSROOT)
  set(_tobrin_root "${_tobrin_sysroot}")
  if(_tobrin_root STREQUAL "")
    execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-file-name=libc.so.6
      OUTPUT_VARIABLE _tobrin_libc OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _tobrin_rc ERROR_QUIET)
    if(_tobrin_rc EQUAL 0 AND IS_ABSOLUTE "${_tobrin_libc}" AND EXISTS "${_tobrin_libc}")
      file(REAL_PATH "${_tobrin_libc}" _tobrin_libc)
      get_filename_component(_tobrin_libdir "${_tobrin_libc}" DIRECTORY)
      get_filename_component(_tobrin_root "${_tobrin_libdir}" DIRECTORY)
    endif()
  endif()
  set(TOBRIN_ARM_SYSROOT "${_tobrin_root}" CACHE PATH "Target root for qemu-arm -L")
endif()

if(TOBRIN_ARM_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH "${TOBRIN_ARM_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ARMv4T in ARM state. -mno-unaligned-access is the default for v4T; kept explicit because
# the board has no unaligned access at all.
set(_tobrin_arch "-march=armv4t -marm -mno-unaligned-access")
set(CMAKE_C_FLAGS_INIT "${_tobrin_arch}")
set(CMAKE_CXX_FLAGS_INIT "${_tobrin_arch} -fno-exceptions -fno-rtti")
# Only the libraries a program really uses end up in its dynamic section: a C-style C++
# program then needs no libstdc++ on the board.
set(_tobrin_link "-Wl,--as-needed")
if(TOBRIN_ARM_STATIC)
  string(APPEND _tobrin_link " -static")
endif()
if(TOBRIN_ARM_FLAT)
  string(APPEND _tobrin_link " -Wl,-elf2flt")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tobrin_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--as-needed")

# ARM programs built here run on the PC under qemu-arm as an ARM926 (the ARM C library of
# Debian is built for ARMv5TE, which the ARM7TDMI model cannot run).
find_program(TOBRIN_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(TOBRIN_QEMU_ARM AND TOBRIN_ARM_SYSROOT AND NOT TOBRIN_ARM_FLAT)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TOBRIN_QEMU_ARM};-cpu;arm926;-L;${TOBRIN_ARM_SYSROOT}")
endif()
