# Compiler flags shared by every target of the project.
add_library(veltra_warnings INTERFACE)
target_compile_options(veltra_warnings INTERFACE -Wall -Wextra)

# Floating-point results must stay reproducible: never -ffast-math.
add_compile_options(-fno-fast-math)

if(VELTRA_SANITIZE AND VELTRA_TSAN)
  message(FATAL_ERROR "VELTRA_SANITIZE and VELTRA_TSAN cannot be combined")
endif()
if(VELTRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTRA_FUZZ needs clang (libFuzzer): configure with CXX=clang++ CC=clang")
  endif()
  if(VELTRA_TSAN)
    message(FATAL_ERROR "VELTRA_FUZZ and VELTRA_TSAN cannot be combined")
  endif()
  # Every library is instrumented for coverage; only the fuzz targets link
  # libFuzzer's main (fuzz/CMakeLists.txt).
  set(VELTRA_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link -fsanitize=float-cast-overflow -fno-sanitize-recover=all)
endif()
if(VELTRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELTRA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
