# Third-party libraries. Each is found once here; subsystem folders link what they use.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS log filesystem thread program_options iostreams)
find_package(Protobuf REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(glfw3 3.3 REQUIRED)
find_package(glm REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(pugixml 1.11 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(OpenMP REQUIRED)
# The embedded interpreter is Debian's Python: a version manager's python3 that
# comes first on PATH must not take its place.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
  # Its library and headers too: the library search also looks beside every
  # folder on PATH, where a version manager's own libpython would be found.
  execute_process(
    COMMAND /usr/bin/python3 -c
            "import sysconfig as s; print(s.get_config_var('LIBDIR') + '/' + s.get_config_var('LDLIBRARY') + ';' + s.get_paths()['include'])"
    OUTPUT_VARIABLE python_artifacts OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE python_status)
  if(python_status EQUAL 0)
    list(GET python_artifacts 0 Python3_LIBRARY)
    list(GET python_artifacts 1 Python3_INCLUDE_DIR)
  endif()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Embed)
find_package(pybind11 CONFIG REQUIRED)
find_package(assimp REQUIRED)
find_package(nng CONFIG REQUIRED)
find_package(ONNX CONFIG REQUIRED)
find_package(Torch REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GVC REQUIRED IMPORTED_TARGET libgvc libcgraph)

find_library(SNAPPY_LIBRARY snappy REQUIRED)
add_library(veltra::snappy INTERFACE IMPORTED)
target_link_libraries(veltra::snappy INTERFACE ${SNAPPY_LIBRARY})


# Debian ships stb and utfcpp as plain headers.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(veltra::stb INTERFACE IMPORTED)
target_include_directories(veltra::stb INTERFACE ${STB_INCLUDE_DIR})
find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(veltra::utfcpp INTERFACE IMPORTED)
target_include_directories(veltra::utfcpp INTERFACE ${UTFCPP_INCLUDE_DIR})

# onnxruntime ships no header: our own declaration of its C API sits in src/model.
if(NOT VELTRA_ONNXRUNTIME_LIBRARY OR NOT EXISTS "${VELTRA_ONNXRUNTIME_LIBRARY}")
  message(FATAL_ERROR "onnxruntime library not found; run scripts/setup first")
endif()
add_library(veltra::onnxruntime SHARED IMPORTED)
set_target_properties(veltra::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${VELTRA_ONNXRUNTIME_LIBRARY}"
  IMPORTED_SONAME "libonnxruntime.so.1"
  IMPORTED_NO_SONAME FALSE)
get_filename_component(VELTRA_ONNXRUNTIME_DIR "${VELTRA_ONNXRUNTIME_LIBRARY}" DIRECTORY)
