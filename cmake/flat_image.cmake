# The board image as uClinux loads it: a flat binary (bFLT) made from a static ARM program by
# tools/elf2bflt, with a stack of the program's deepest path (tools/stack-depth, from GCC's
# call graph) and a margin for what lies below it. The host tools come from the host build
# that runs the arm tests (TOBRIN_ELF2BFLT, TOBRIN_STACK_DEPTH), or are built here with the
# host compiler. Included by each directory that makes a flat binary.

# Bytes of stack beneath the program's own deepest path: the C library's deepest functions
# (musl's vsnprintf path, about 1.5 KiB), the start-up's copy of argv and envp, and a signal
# frame; the sum is rounded up to whole KiB.
set(TOBRIN_FLAT_STACK_MARGIN 6144 CACHE STRING "Stack bytes a flat binary gets beyond its own code's deepest path")

set(_tools ${CMAKE_BINARY_DIR}/host-tools)
if(NOT TOBRIN_ELF2BFLT OR NOT TOBRIN_STACK_DEPTH)
  set(TOBRIN_ELF2BFLT ${_tools}/elf2bflt/elf2bflt)
  set(TOBRIN_STACK_DEPTH ${_tools}/stack-depth/stack-depth)
endif()
if(NOT TARGET tobrin-host-tools AND TOBRIN_ELF2BFLT STREQUAL "${_tools}/elf2bflt/elf2bflt")
  include(ExternalProject)
  ExternalProject_Add(tobrin-host-tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
    BINARY_DIR ${_tools}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS
      ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR}
      -DCMAKE_BUILD_TYPE=Release -DTOBRIN_WERROR=${TOBRIN_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
    BUILD_BYPRODUCTS ${_tools}/elf2bflt/elf2bflt ${_tools}/stack-depth/stack-depth
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endif()

# tobrin_flat_image(TARGET [STACK_OBJECTS_OF LIBRARY...]): TARGET.bflt beside the static
# program TARGET. The stack tool reads the call graphs of TARGET's objects and of the named
# libraries' (compiled with -fstack-usage -fcallgraph-info=su).
function(tobrin_flat_image target)
  cmake_parse_arguments(PARSE_ARGV 1 flat "" "" "STACK_OBJECTS_OF")
  # The linker keeps the relocations in the program: they say which words hold addresses.
  target_link_options(${target} PRIVATE -Wl,-q)
  set(objects $<TARGET_OBJECTS:${target}>)
  foreach(library IN LISTS flat_STACK_OBJECTS_OF)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/arm-flat-image.sh ${TOBRIN_ELF2BFLT}
      ${TOBRIN_STACK_DEPTH} ${CMAKE_READELF} ${TOBRIN_FLAT_STACK_MARGIN}
      $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.bflt ${objects}
    COMMAND_EXPAND_LISTS VERBATIM)
  if(TARGET tobrin-host-tools)
    add_dependencies(${target} tobrin-host-tools)
  endif()
endfunction()
