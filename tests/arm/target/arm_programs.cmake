# ARM programs for the arm tests, built inside the ARM board builds beside vemo and the shim,
# and a manifest that tells the host tests where everything is. Included at the end of the
# top-level directory (see board_hook.cmake), so sources are named from this file's folder.
set(_here ${CMAKE_CURRENT_LIST_DIR})

# An object built for ARMv5TE on purpose: the ARMv4T check must reject it.
add_library(armv5te_sample OBJECT ${_here}/armv5te_sample.c)
target_compile_options(armv5te_sample PRIVATE -march=armv5te -marm -O2)

# CMake finds objdump and readelf beside the compiler, but not size and strip.
string(REGEX REPLACE "objdump$" "size" _size "${CMAKE_OBJDUMP}")
string(REGEX REPLACE "objdump$" "strip" _strip "${CMAKE_OBJDUMP}")
set(_manifest
  "objdump=${CMAKE_OBJDUMP}"
  "readelf=${CMAKE_READELF}"
  "size=${_size}"
  "strip=${_strip}"
  "libc=${TOBRIN_ARM_LIBC}"
  "qemu_cpu=${TOBRIN_ARM_QEMU_CPU}"
  "sysroot=${TOBRIN_ARM_SYSROOT}"
  "static=$<BOOL:${TOBRIN_ARM_STATIC}>"
  "armv5te_sample=$<TARGET_OBJECTS:armv5te_sample>"
  "insn_sample=$<TARGET_FILE:insn_sample>")
if(TOBRIN_ARM_LIBC STREQUAL "musl")
  # musl's shared library is also its loader.
  list(APPEND _manifest "libc_so=${TOBRIN_ARM_SYSROOT}/usr/lib/libc.so")
endif()

# A program with a loop of known length, to check the instruction counts.
# Both count programs are linked at fixed addresses, so that an address range taken from the
# symbol table is where the code runs.
add_executable(insn_sample ${_here}/insn_sample.c)
target_compile_options(insn_sample PRIVATE -fno-pie)
target_link_options(insn_sample PRIVATE -no-pie)

if(TARGET vemo)
  list(APPEND _manifest
    "vemo=$<TARGET_FILE:vemo>"
    "vemo_default_ip=${VEMO_DEFAULT_HOST_IP}"
    "vemo_objects=$<JOIN:$<TARGET_OBJECTS:vemo>,:>:$<JOIN:$<TARGET_OBJECTS:vemo_core>,:>")
endif()
if(TARGET vemo-mirror)
  list(APPEND _manifest
    "vemo_mirror=$<TARGET_FILE:vemo-mirror>"
    "mirror_objects=$<JOIN:$<TARGET_OBJECTS:vemo-mirror>,:>:$<JOIN:$<TARGET_OBJECTS:tobrin_mirror>,:>")
endif()
if(TARGET vboard-shim)
  list(APPEND _manifest "shim=$<TARGET_FILE:vboard-shim>")
endif()

# The frame renderer run N times, beside the per-dot reference form, for instruction counts.
set(_per_dot ${PROJECT_SOURCE_DIR}/tests/vemo/draw_per_dot.cpp)
if(TARGET vemo_core AND EXISTS ${_per_dot})
  add_executable(draw_count ${_here}/draw_count.cpp ${_per_dot})
  target_include_directories(draw_count PRIVATE ${PROJECT_SOURCE_DIR}/tests/vemo)
  target_link_libraries(draw_count PRIVATE vemo_core tobrin_warnings)
  set_target_properties(draw_count PROPERTIES LINKER_LANGUAGE C)
  target_compile_options(draw_count PRIVATE -fno-pie)
  target_link_options(draw_count PRIVATE -no-pie -Wl,--as-needed)
  list(APPEND _manifest "draw_count=$<TARGET_FILE:draw_count>")
endif()

# The compiler's run-time helpers (division, soft float, printf of floating point) on the
# board's C library.
if(TOBRIN_ARM_LIBC STREQUAL "musl")
  add_executable(arm_helpers ${_here}/arm_helpers.c)
  target_compile_options(arm_helpers PRIVATE -std=c11 -fwrapv)
  target_link_libraries(arm_helpers PRIVATE tobrin_warnings)
  list(APPEND _manifest "arm_helpers=$<TARGET_FILE:arm_helpers>")
endif()

# The board image as uClinux loads it, and a probe of the start-up built and converted the
# same way (cmake/flat_image.cmake): the static musl build.
if(TOBRIN_ARM_STATIC AND TOBRIN_ARM_LIBC STREQUAL "musl")
  include(${PROJECT_SOURCE_DIR}/cmake/flat_image.cmake)
  add_executable(flat_probe ${_here}/flat_probe.c)
  target_compile_options(flat_probe PRIVATE -std=c11 -fstack-usage -fcallgraph-info=su)
  target_link_libraries(flat_probe PRIVATE tobrin_warnings)
  tobrin_flat_image(flat_probe)
  list(APPEND _manifest "flat_probe=$<TARGET_FILE:flat_probe>"
    "flat_probe_bflt=$<TARGET_FILE:flat_probe>.bflt"
    "flat_stack_margin=${TOBRIN_FLAT_STACK_MARGIN}"
    "stack_depth=${TOBRIN_STACK_DEPTH}")
  if(TARGET vemo)
    list(APPEND _manifest "vemo_bflt=$<TARGET_FILE:vemo>.bflt")
  endif()
endif()

# glibc's entry points for 64-bit time and file offsets and for _FORTIFY_SOURCE, which the
# shim covers: the vboard integration tests' probe, built as a 32-bit glibc program.
set(_probe ${PROJECT_SOURCE_DIR}/tests/vboard/integration/board_probe.cpp)
if(TOBRIN_ARM_LIBC STREQUAL "toolchain" AND EXISTS ${_probe})
  add_executable(board_probe ${_probe})
  target_link_libraries(board_probe PRIVATE tobrin_devices tobrin_warnings)
  target_compile_definitions(board_probe PRIVATE _FILE_OFFSET_BITS=64 _TIME_BITS=64 _FORTIFY_SOURCE=2)
  list(APPEND _manifest "board_probe=$<TARGET_FILE:board_probe>")
endif()

list(JOIN _manifest "\n" _manifest_text)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/arm-manifest.txt CONTENT "${_manifest_text}\n")
