# One warning set for every target of the project.
add_library(tobrin_warnings INTERFACE)
target_compile_options(tobrin_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wpedantic -Wformat=2 -Wcast-align -Wundef
  -Wmissing-declarations -Wdouble-promotion
  # At -O2 and above gcc 12 reports null dereferences inside libstdc++ and Asio that cannot
  # happen; the debug builds, where it sees our code as written, keep the check.
  $<$<CONFIG:Debug>:-Wnull-dereference>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
# gcc 12 at -O3 reports overlapping copies in libstdc++'s own string concatenation
# ("'" + std::string(...)), a false positive of that release (fixed in gcc 13): the optimised
# builds of gcc 12 go without -Wrestrict, the others keep it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tobrin_warnings INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:$<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>>)
endif()
if(TOBRIN_WERROR)
  target_compile_options(tobrin_warnings INTERFACE -Werror)
endif()
