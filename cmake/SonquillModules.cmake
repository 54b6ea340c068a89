# Every src/ folder is one static library whose sources are found by globbing,
# so adding a class needs no CMake edit.
set(SK_WARNINGS -Wall -Wextra)
# GCC 12 reports out-of-range copies inside inlined std::string and std::copy at -O2
# that cannot happen (known false positives of that release); they drown real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SK_WARNINGS -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow)
endif()

function(sk_add_module name dir)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
  if(NOT _sources)
    # A module that has no classes yet still links.
    set(_sources ${PROJECT_BINARY_DIR}/generated/${name}_empty.cpp)
    file(WRITE ${_sources} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${SK_WARNINGS})
endfunction()

# One GoogleTest executable per module: every .cpp below tests/<dir>.
function(sk_add_test_module name dir)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_compile_options(${name} PRIVATE ${SK_WARNINGS})
  target_link_libraries(${name} PRIVATE sk_test_support ${ARGN})
  target_compile_definitions(${name} PRIVATE SK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
