# The host build with clang instead of GCC, for the fuzz targets (libFuzzer comes with clang).
include(${CMAKE_CURRENT_LIST_DIR}/host-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
