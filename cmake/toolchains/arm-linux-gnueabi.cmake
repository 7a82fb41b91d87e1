# Cross build for the ARM board: any ARM GCC toolchain given by its prefix, Debian's
# g++-arm-linux-gnueabi by default. Code for the board is ARMv4T (ARM7TDMI), ARM state,
# without exceptions or RTTI; the program runs on a PC under qemu-arm.
#
#   TOBRIN_ARM_PREFIX    toolchain prefix, with the trailing dash (arm-linux-gnueabi-,
#                        arm-uclinux-uclibcgnueabi-, or a full path such as /opt/x/bin/arm-none-linux-)
#   TOBRIN_ARM_LIBC      musl: the ARMv4T musl that scripts/arm-musl.sh builds (the board's
#                        C library); toolchain: the compiler's own (Debian's: glibc for ARMv5TE)
#   TOBRIN_ARM_MUSL_DIR  where scripts/arm-musl.sh builds musl (built here when needed)
#   TOBRIN_ARM_STATIC    link executables with -static, code without -fpie (the board image;
#                        with musl also its flat binary, vemo.bflt)
#   TOBRIN_ARM_FLAT      link executables into uClinux flat binaries (-Wl,-elf2flt)
#   TOBRIN_ARM_SYSROOT   the target root for qemu-arm -L (found from the C library)
cmake_minimum_required(VERSION 3.25)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TOBRIN_ARM_PREFIX "arm-linux-gnueabi-" CACHE STRING "ARM toolchain prefix, with the trailing dash")
set(TOBRIN_ARM_LIBC "musl" CACHE STRING "C library of the ARM programs: musl or toolchain")
set_property(CACHE TOBRIN_ARM_LIBC PROPERTY STRINGS musl toolchain)
if(NOT TOBRIN_ARM_MUSL_DIR)
  set(TOBRIN_ARM_MUSL_DIR "${CMAKE_BINARY_DIR}/musl-armv4t" CACHE PATH "Build folder of the ARMv4T musl")
endif()
option(TOBRIN_ARM_STATIC "Link ARM executables statically" OFF)
option(TOBRIN_ARM_FLAT "Link ARM executables into uClinux flat binaries (elf2flt)" OFF)
# try_compile projects read the toolchain file again: hand the settings on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  TOBRIN_ARM_PREFIX TOBRIN_ARM_LIBC TOBRIN_ARM_MUSL_DIR TOBRIN_ARM_STATIC TOBRIN_ARM_FLAT
  TOBRIN_ARM_SYSROOT)

set(CMAKE_C_COMPILER "${TOBRIN_ARM_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${TOBRIN_ARM_PREFIX}g++")

# ARMv4T in ARM state. -mno-unaligned-access is the default for v4T; kept explicit because
# the board has no unaligned access at all.
set(_tobrin_arch "-march=armv4t -marm -mno-unaligned-access")

if(TOBRIN_ARM_LIBC STREQUAL "musl")
  if(TOBRIN_ARM_FLAT)
    message(FATAL_ERROR "TOBRIN_ARM_FLAT needs a uClinux toolchain's own C library: set TOBRIN_ARM_LIBC=toolchain")
  endif()
  # Built once, then the script finds it up to date (try_compile projects skip the check).
  get_property(_tobrin_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT _tobrin_in_try_compile)
    execute_process(
      COMMAND "${CMAKE_CURRENT_LIST_DIR}/../../scripts/arm-musl.sh" "${TOBRIN_ARM_MUSL_DIR}" "${TOBRIN_ARM_PREFIX}"
      RESULT_VARIABLE _tobrin_rc)
    if(NOT _tobrin_rc EQUAL 0)
      message(FATAL_ERROR "the ARMv4T C library could not be built in ${TOBRIN_ARM_MUSL_DIR} (see above)")
    endif()
  endif()
  set(TOBRIN_ARM_SYSROOT "${TOBRIN_ARM_MUSL_DIR}/sysroot")
  # The specs make the cross compiler use musl's headers, start files and library and the
  # ARMv4T libgcc; -mmusl names musl's loader as the program interpreter.
  string(APPEND _tobrin_arch " -specs=${TOBRIN_ARM_SYSROOT}/gcc.specs -mmusl")
  # musl comes without a C++ run-time library: the C driver links C++ code too, so that a
  # use of libstdc++ shows as an undefined symbol.
  set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
  set(CMAKE_CXX_CREATE_SHARED_LIBRARY
    "<CMAKE_C_COMPILER> <CMAKE_SHARED_LIBRARY_CXX_FLAGS> <LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> <SONAME_FLAG><TARGET_SONAME> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
elseif(TOBRIN_ARM_LIBC STREQUAL "toolchain")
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
else()
  message(FATAL_ERROR "TOBRIN_ARM_LIBC is '${TOBRIN_ARM_LIBC}': musl or toolchain")
endif()

if(TOBRIN_ARM_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH "${TOBRIN_ARM_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static program is not position-independent: its code reaches data through absolute
# addresses, which the flat binary's loader relocates (cmake/flat_image.cmake), not
# PC-relatively across the gap that loader puts between code and data.
if(TOBRIN_ARM_STATIC)
  string(APPEND _tobrin_arch " -fno-pie")
endif()
set(CMAKE_C_FLAGS_INIT "${_tobrin_arch}")
set(CMAKE_CXX_FLAGS_INIT "${_tobrin_arch} -fno-exceptions -fno-rtti")
# Only the libraries a program really uses end up in its dynamic section: a C-style C++
# program then needs no libstdc++ on the board. Unused sections of the C library stay out
# of a static image.
set(_tobrin_link "-Wl,--as-needed -Wl,--gc-sections")
if(TOBRIN_ARM_STATIC)
  string(APPEND _tobrin_link " -static")
endif()
if(TOBRIN_ARM_FLAT)
  string(APPEND _tobrin_link " -Wl,-elf2flt")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tobrin_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--as-needed")

# ARM programs built here run on the PC under qemu-arm: against musl as the board's own CPU
# (ti925t, qemu's ARMv4T model), against Debian's armel glibc, which is built for ARMv5TE,
# as an ARM926.
find_program(TOBRIN_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(TOBRIN_ARM_LIBC STREQUAL "musl")
  set(TOBRIN_ARM_QEMU_CPU ti925t)
else()
  set(TOBRIN_ARM_QEMU_CPU arm926)
endif()
if(TOBRIN_QEMU_ARM AND TOBRIN_ARM_SYSROOT AND NOT TOBRIN_ARM_FLAT)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TOBRIN_QEMU_ARM};-cpu;${TOBRIN_ARM_QEMU_CPU};-L;${TOBRIN_ARM_SYSROOT}")
endif()
