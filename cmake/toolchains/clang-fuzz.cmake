# The fuzz build: Debian's clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# on every source; the fuzz targets link libFuzzer's main (-fsanitize=fuzzer). Names the
# compilers of the clang-16 and libfuzzer-16-dev packages unless others are given.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER clang-16)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++-16)
endif()
set(_fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g")
set(CMAKE_C_FLAGS_INIT "${_fuzz_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_fuzz_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fsanitize=address,undefined")
