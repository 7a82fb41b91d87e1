# One warning set for every target of the project.
add_library(tobrin_warnings INTERFACE)
target_compile_options(tobrin_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wpedantic -Wformat=2 -Wcast-align -Wundef
  -Wmissing-declarations -Wdouble-promotion
  # At -O2 and above gcc 12 reports null dereferences inside libstdc++ and Asio that cannot
  # happen; the debug builds, where it sees our code as written, keep the check.
  $<$<CONFIG:Debug>:-Wnull-dereference>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
if(TOBRIN_WERROR)
  target_compile_options(tobrin_warnings INTERFACE -Werror)
endif()
