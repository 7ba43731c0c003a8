// The writers' Base64 against Python's base64 module: random data of 0 to
// 1,000 bytes, through the toolkit's group byte by byte with Base64PutGroup
// and through the toolkit's file encoder, with the connector's settings
// (one line, no breaks).
#include "connectors/groupwise-ws/base64_groups.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_state.h"

namespace qp::gws {
namespace {

// Encodes data by filling the toolkit's shared three-byte group and calling Base64PutGroup at each
// third byte, then once more for what is left over.
std::string byteByByte(const std::string &data, const std::string &path) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    toolkit::Base64EncoderState &group = toolkit::toolkitState().base64;
    // The state outlives this call, so bytes left pending would shift every group. The loop also
    // needs Base64PutGroup to set pending back to 0, or the next byte would land past the third
    // place.
    group.pending = 0;
    for (char byte : data) {
        group.group[group.pending++] = static_cast<unsigned char>(byte);
        if (group.pending == 3) {
            EXPECT_EQ(Base64PutGroup(out), 0);
        }
    }
    // At a length divisible by three, zero included, nothing is pending here and the call must add
    // no characters. At 1,000 bytes one byte is left after 333 groups.
    EXPECT_EQ(Base64PutGroup(out), 0);
    std::fclose(out);
    return qp::test::readFile(path);
}

TEST(Base64GroupsTest, GroupsEqualPythonsBase64) {
    qp::test::TempDir folder;
    toolkit::resetToolkitState();
    keepBase64OnOneLine(toolkit::toolkitState().settings);
    std::mt19937 random(140);
    // The small sizes cover all three remainders. 57 bytes encode to 76 characters, the usual MIME
    // line length, and 58 to 80, so a line break left switched on would show.
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 57, 58, 1000};
    for (int i = 0; i < 40; ++i)
        sizes.push_back(std::uniform_int_distribution<std::size_t>(0, 1000)(random));
    std::vector<std::string> encoded, fromFile;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string data(sizes[i], '\0');
        for (char &byte : data)
            byte = static_cast<char>(random() & 0xff);
        const std::string input = folder.file("data" + std::to_string(i));
        qp::test::writeFile(input, data);
        encoded.push_back(byteByByte(data, folder.file("groups" + std::to_string(i))));
        std::FILE *out = std::fopen(folder.file("file" + std::to_string(i)).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(toolkit::writeFileAsBase64(toolkit::toolkitState(), input, out));
        std::fclose(out);
        fromFile.push_back(qp::test::readFile(folder.file("file" + std::to_string(i))));
    }
    // One Python process encodes every data file and prints a line for each.
    const auto python = qp::test::runCommand(
        {qp::test::python3(), "-c",
         "import base64, sys\n"
         "for i in range(int(sys.argv[2])):\n"
         "    print(base64.b64encode(open('%s/data%d' % (sys.argv[1], i), 'rb').read()).decode())\n",
         folder.path(), std::to_string(sizes.size())});
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    std::vector<std::string> expected;
    std::size_t start = 0;
    // The empty input prints an empty line, which is kept as an empty string so that expected[i]
    // still belongs to sizes[i].
    for (std::size_t end; (end = python.output.find('\n', start)) != std::string::npos; start = end + 1)
        expected.push_back(python.output.substr(start, end - start));
    ASSERT_EQ(expected.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(encoded[i], expected[i]) << sizes[i] << " bytes, group by group";
        EXPECT_EQ(fromFile[i], expected[i]) << sizes[i] << " bytes, whole file";
    }
    // Short final groups: one byte gives two characters and "==", two
    // bytes three characters and "=".
    EXPECT_EQ(byteByByte("a", folder.file("one")), "YQ==");
    EXPECT_EQ(byteByByte("ab", folder.file("two")), "YWI=");
}

} // namespace
} // namespace qp::gws
