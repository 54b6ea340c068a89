# libFuzzer targets (clang only). SK_SOURCE_ROOT is the repository root.
file(GLOB _sk_codec_sources ${SK_SOURCE_ROOT}/src/device/codec/G7221*.cpp)
add_executable(fuzz_g7221_decoder ${CMAKE_CURRENT_LIST_DIR}/G7221DecoderFuzz.cpp ${_sk_codec_sources})
target_include_directories(fuzz_g7221_decoder PRIVATE ${SK_SOURCE_ROOT}/src)
target_compile_options(fuzz_g7221_decoder PRIVATE -Wall -Wextra -g -O2
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_g7221_decoder PRIVATE -fsanitize=fuzzer,address,undefined)
