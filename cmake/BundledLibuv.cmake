# libuv is linked statically into the add-on, so it must be position-independent
# code. Debian ships only a non-PIC static archive, so we build Debian's own
# source package once per build tree.
set(OSTRA_LIBUV_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/libuv-src")
if(NOT EXISTS "${OSTRA_LIBUV_SOURCE_DIR}/CMakeLists.txt")
  message(STATUS "Fetching Debian's libuv1 source package")
  execute_process(
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fetch-libuv-source.sh" "${OSTRA_LIBUV_SOURCE_DIR}"
    RESULT_VARIABLE _uv_rc)
  if(NOT _uv_rc EQUAL 0)
    message(FATAL_ERROR "Could not obtain the libuv source package; the add-on cannot be built "
                        "without a position-independent libuv.")
  endif()
endif()

file(STRINGS "${OSTRA_LIBUV_SOURCE_DIR}/include/uv/version.h" _uv_version_lines
     REGEX "^#define UV_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(_line IN LISTS _uv_version_lines)
  string(REGEX MATCH "UV_VERSION_(MAJOR|MINOR|PATCH) +([0-9]+)" _m "${_line}")
  set(_uv_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
set(OSTRA_LIBUV_VERSION "${_uv_MAJOR}.${_uv_MINOR}.${_uv_PATCH}")
if(OSTRA_LIBUV_VERSION VERSION_LESS 1.44)
  message(FATAL_ERROR "libuv ${OSTRA_LIBUV_VERSION} is older than 1.44")
endif()
message(STATUS "Bundled libuv ${OSTRA_LIBUV_VERSION}")

set(LIBUV_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(LIBUV_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(LIBUV_BUILD_SHARED OFF CACHE BOOL "" FORCE)
add_subdirectory("${OSTRA_LIBUV_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/libuv-build" EXCLUDE_FROM_ALL)
set_target_properties(uv_a PROPERTIES POSITION_INDEPENDENT_CODE ON)
# libuv's clean-up at unload joins its worker threads, so a request that never ends (the
# open of a FIFO nobody writes to) would hold the process at exit for ever. The add-on
# calls uv_library_shutdown itself at exit instead, unless it had to leave a request
# behind (modules/filesystem/UVThread.cpp).
set_source_files_properties("${OSTRA_LIBUV_SOURCE_DIR}/src/uv-common.c" TARGET_DIRECTORY uv_a
                            PROPERTIES COMPILE_DEFINITIONS "destructor=")
