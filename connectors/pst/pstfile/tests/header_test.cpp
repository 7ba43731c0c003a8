// Opening a database: the layout chosen by wVer, the header CRCs, short
// files, and the published header sample.
#include <gtest/gtest.h>

#include "connectors/pst/pstfile/database_impl.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// One row of the table: the test generates a file from the recipe, opens it, and compares both the
// outcome text and the number of readers used.
struct HeaderCase {
    std::string name;
    std::string recipe;   // generator recipe of a header-only file
    std::string expected; // layout name, or the failure
    // Tells at which layout the opening stopped: the cases expect 1 for ANSI, 2 for Unicode, and 3
    // for OST 4K or a refused version.
    int attempts;         // readers opened by open_database
};

// `extra` is spliced in unescaped right after the version number, so it must begin with a comma,
// as in `, "file_size": 100`. Left empty, it gives for example {"header_only": true, "layout":
// "ansi", "wver": 14}.
std::string header_recipe(const std::string &layout, int wver, const std::string &extra = "") {
    return R"({"header_only": true, "layout": ")" + layout + R"(", "wver": )" + std::to_string(wver) + extra + "}";
}

std::vector<HeaderCase> header_cases() {
    std::vector<HeaderCase> cases;
    // The sweep covers both sides of each boundary: 19 and 20, 23 and 24, and 35 to 37. Versions
    // 24 to 35 and 37 are refused, but only after a third reader was opened.
    for (int v = 0; v <= 37; ++v) {
        if (v < 20)
            cases.push_back({"wVer" + std::to_string(v), header_recipe("ansi", v), "ANSI", 1});
        else if (v <= 23)
            cases.push_back({"wVer" + std::to_string(v), header_recipe("unicode", v), "Unicode", 2});
        else if (v == 36)
            cases.push_back({"wVer36", header_recipe("ost", v), "OST 4K", 3});
        else
            cases.push_back({"wVer" + std::to_string(v), header_recipe("unicode", v),
                             "invalid_format: Unexpected Database Format", 3});
    }
    const std::string partial = "crc_fail: header dwCRCPartial failure";
    const std::string full = "crc_fail: header dwCRCFull failure";
    cases.push_back({"AnsiBadPartial", header_recipe("ansi", 14, R"(, "damage": {"header": "partial"})"), partial, 1});
    cases.push_back(
        {"UnicodeBadPartial", header_recipe("unicode", 23, R"(, "damage": {"header": "partial"})"), partial, 2});
    cases.push_back({"UnicodeBadFull", header_recipe("unicode", 23, R"(, "damage": {"header": "full"})"), full, 2});
    // With both sums wrong the partial one is reported, which fixes the order of the two checks.
    cases.push_back({"UnicodeBothBad", header_recipe("unicode", 23, R"(, "damage": {"header": "both"})"), partial, 2});
    cases.push_back({"OstBadFull", header_recipe("ost", 36, R"(, "damage": {"header": "full"})"), full, 3});
    // A changed magic is expected not to stop the opening.
    cases.push_back({"ForeignMagic", header_recipe("unicode", 23, R"(, "damage": {"magic": "XYZW"})"), "Unicode", 2});
    // 100 bytes are too few for the first reader already. The 540 bytes of the next case get past
    // the first attempt and run short in the second, hence 2 readers.
    cases.push_back(
        {"File100Bytes", header_recipe("unicode", 23, R"(, "file_size": 100)"), "out_of_range: fread failed", 1});
    cases.push_back(
        {"Unicode540Bytes", header_recipe("unicode", 23, R"(, "file_size": 540)"), "out_of_range: fread failed", 2});
    return cases;
}

class Header : public testing::TestWithParam<HeaderCase> {};

TEST_P(Header, OpensAsItsLayoutOrFails) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "header.pst", GetParam().recipe);
    ASSERT_FALSE(file.path.empty());
    int attempts = 0;
    // outcome_of turns an exception into text, so the lambda throws the layout name on success as
    // well, and one string comparison serves both kinds of row.
    std::string result = test::outcome_of([&] {
        auto db = open_database([&]() -> std::unique_ptr<byte_reader> {
            ++attempts;
            return std::make_unique<file_reader>(file.path);
        });
        throw std::runtime_error(db->get_layout().name);
    });
    // 15 is the length of "runtime_error: ". A real runtime_error loses its prefix too, but its
    // message still differs from every layout name, so the row fails as it should.
    if (result.starts_with("runtime_error: "))
        result = result.substr(15);
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_EQ(attempts, GetParam().attempts);
}

INSTANTIATE_TEST_SUITE_P(Cases, Header, testing::ValuesIn(header_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(HeaderDetails, CrcFailureCarriesBothSumsAndNoLocation) {
    qp::test::TempDir dir;
    const auto file =
        test::generate_file(dir, "bad.pst", header_recipe("ansi", 14, R"(, "damage": {"header": "partial"})"));
    try {
        // Each char of the path is widened on its own, the counterpart of the low-byte narrowing
        // tested at the end of this file.
        open_database(std::wstring(file.path.begin(), file.path.end()));
        FAIL() << "opened";
    } catch (const crc_fail &e) {
        // The damaged sum is expected to differ from the computed one in its lowest bit alone: a
        // computed 0x10 would be stored as 0x11.
        EXPECT_EQ(e.computed() ^ 1, e.stored());
        EXPECT_EQ(e.location(), 0u);
        EXPECT_EQ(e.id(), 0u);
    }
}

TEST(HeaderDetails, MissingFileFailsToOpen) {
    EXPECT_EQ(test::outcome_of([] { open_database(L"/nonexistent/store.pst"); }), "runtime_error: fopen failed");
}

TEST(HeaderDetails, PublishedSampleGivesItsRootValues) {
    QP_REQUIRE_FIXTURES();
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        *test::file_bytes(qp::test::fixturesDir() + "/pst/ms-pst-structures/header.bin"));
    // Brings the sample to 568 bytes, zeros filling what it lacks, because a Unicode file of 540
    // bytes already fails as too short.
    bytes->resize(568, 0);
    // The factory runs once per attempt, so it captures the shared pointer by value and every
    // reader gets the same bytes.
    auto db =
        open_database([bytes]() -> std::unique_ptr<byte_reader> { return std::make_unique<memory_reader>(bytes); });
    EXPECT_STREQ(db->get_layout().name, "Unicode");
    const header_values &h = db->get_header_values();
    EXPECT_EQ(h.wVer, 23);
    EXPECT_TRUE(db->is_client_version_19());
    EXPECT_FALSE(db->uses_4k_pages());
    EXPECT_EQ(h.file_eof, 0x9F2400u);
    EXPECT_EQ(h.nbt_root, (page_ref{0x24B, 0x905200}));
    EXPECT_EQ(h.bbt_root, (page_ref{0x253, 0x900A00}));
    EXPECT_EQ(h.crypt_method, 1);
}

// Each wide character gives exactly one byte with no conversion of encoding, so the UTF-8 pair C3
// A9, widened byte by byte, comes back unchanged.
TEST(HeaderDetails, WideNameIsNarrowedByItsLowBytes) {
    EXPECT_EQ(narrow_file_name(std::wstring{L'/', static_cast<wchar_t>(0xC3), static_cast<wchar_t>(0xA9)}),
              std::string("/\xC3\xA9"));
}

} // namespace
} // namespace fairport
