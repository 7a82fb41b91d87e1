# One warning set for every target of the project.
add_library(tobrin_warnings INTERFACE)
target_compile_options(tobrin_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wpedantic -Wformat=2 -Wcast-align -Wundef
  -Wmissing-declarations -Wnull-dereference -Wdouble-promotion
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
if(TOBRIN_WERROR)
  target_compile_options(tobrin_warnings INTERFACE -Werror)
endif()
