#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The codec's test vectors and recordings under tests/data/g7221, whole, as bytes. A file
// that is not there fails the test that asked for it.
inline std::vector<uint8_t> g7221TestData(const std::string& name)
{
    std::ifstream in(std::string(SK_TEST_DATA_DIR) + "/g7221/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
