# Every src/ folder is one static library whose sources are found by globbing,
# so adding a class needs no CMake edit.
set(SK_WARNINGS -Wall -Wextra)
# GCC 12 reports out-of-range copies inside inlined std::string and std::copy at -O2
# that cannot happen (known false positives of that release); they drown real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SK_WARNINGS -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow)
endif()
# The test command builds with this on, so that a new warning fails it instead of
# scrolling by; an ordinary build only shows them.
option(SK_WERROR "Treat compiler warnings in our own code as errors" OFF)
if(SK_WERROR)
  list(APPEND SK_WARNINGS -Werror)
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

# The tests' time scale (tests/support/TimeScale.h): a slow machine raises
# SK_TEST_TIME_SCALE, which stretches ctest's limits as it stretches the tests' own waits.
set(SK_TEST_TIME_SCALE "$ENV{SK_TEST_TIME_SCALE}" CACHE STRING "How many times longer tests may take (at least 1)")
function(sk_test_timeout out seconds)
  set(_scale "${SK_TEST_TIME_SCALE}")
  if(NOT _scale MATCHES "^[0-9]+(\\.[0-9]+)?$" OR _scale LESS 1)
    set(_scale 1)
  endif()
  # Whole tenths are enough, and math() knows integers only.
  string(REGEX MATCH "^[0-9]+" _whole "${_scale}")
  string(REGEX MATCH "\\.([0-9])" _fraction "${_scale}")
  set(_tenths "${CMAKE_MATCH_1}")
  if(_tenths STREQUAL "")
    set(_tenths 0)
  endif()
  math(EXPR _result "(${seconds} * (${_whole} * 10 + ${_tenths}) + 9) / 10")
  set(${out} ${_result} PARENT_SCOPE)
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
  sk_test_timeout(_discovery 60)
  sk_test_timeout(_timeout 300)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${_discovery} PROPERTIES TIMEOUT ${_timeout}
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan-suppressions.txt")
endfunction()
