// The table of conversions the converter's tests share: each row is an
// RTF text and the exact output of the marker personality. The one test
// that runs the rows is in generic_converter_test.cpp; other files add rows
// with INSTANTIATE_TEST_SUITE_P(<group>, ConversionTest, ...,
// conversionCaseName).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace rtf::test {

struct ConversionCase {
    const char *name;
    std::string rtf;
    std::string output;
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

inline std::string conversionCaseName(const ::testing::TestParamInfo<ConversionCase> &info) { return info.param.name; }

} // namespace rtf::test
