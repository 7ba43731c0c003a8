// The PST connector's typed property readers on a generated store: texts
// (subject prefixes, cuts at a character boundary, the first zero unit,
// Windows-1252, sign-widened text told from full-width and half-width
// forms), numbers, flags, times and percentages, compressed properties with
// their warnings, named ids resolved through the store's map by the sets
// each reader resolves, and bodies written to files through the value
// stream in chunks.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connectors/pst/named_property_resolver.h"
#include "connectors/pst/property_readers.h"
#include "connectors/pst/pstfile/property_bag.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"
#include "connectors/pst/reader_warnings.h"

namespace qp::pst {
namespace {

using fairport::property_bag;

// A long body across two 64 KB chunks of its stream, a surrogate pair
// astride the chunk boundary (unit 32767 and 32768), and no zero unit at
// its end.
std::string longBodyJson() {
    // The letters fill units 0 to 32766, so the pair takes units 32767 and 32768. A 64 KB chunk
    // holds 32768 two-byte units, which puts the boundary between the halves. The doubled
    // backslashes leave the escapes for the JSON parser.
    return std::string(32767, 'a') + "\\ud83d\\ude00" + [] {
        std::string s;
        for (int i = 0; i < 20000; ++i)
            s += "\\u00e9";
        return s;
    }() + "end";
}

// The expected file for longBodyJson, to be changed together with it. The pair must come out as
// one four-byte character, which fails if each chunk is converted without regard to the next.
std::string longBodyUtf8() {
    std::string s(32767, 'a');
    s += "\xF0\x9F\x98\x80";
    for (int i = 0; i < 20000; ++i)
        s += "\xC3\xA9";
    return s + "end";
}

// The order of the names matters: the first gets id 0x8000, the next 0x8001 and so on, and the
// properties 32768 to 32772 hold their values. A name inserted in the middle would shift the ids
// after it. Types with 0x2000 added, such as 8223 for 31 or 8195 for 3, are the compressed ones
// that the readers refuse with a warning.
std::string storeRecipe() {
    std::string e300;
    for (int i = 0; i < 300; ++i)
        e300 += "\\u00e9";
    return R"({"layout": "unicode", "nodes": [
      {"nid": 97, "nameid": {"buckets": 4, "names": [
        {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899},
        {"guid": "{00062002-0000-0000-C000-000000000046}", "number": 33285},
        {"guid": "{00062003-0000-0000-C000-000000000046}", "number": 33026},
        {"guid": "{00062008-0000-0000-C000-000000000046}", "number": 34070},
        {"guid": "{00062002-0000-0000-C000-000000000046}", "number": 33301}]}},
      {"nid": 2097188, "pc": {"props": [
        {"id": 256, "type": 31, "text": "Hello"},
        {"id": 257, "type": 31, "text": "\u0001\u0005RE: Hello"},
        {"id": 258, "type": 31, "text": ")" +
           e300 + R"("},
        {"id": 259, "type": 31, "text": "ab\u0000cd"},
        {"id": 260, "type": 30, "hex": "80e9"},
        {"id": 261, "type": 31, "text": "caf\uffe9"},
        {"id": 262, "type": 31, "text": "\uff92s"},
        {"id": 263, "type": 31, "text": "\uff01\uffe9"},
        {"id": 264, "type": 31, "text": "\uff76"},
        {"id": 265, "type": 31, "text": "\u4fa1\u683c\uffe5100"},
        {"id": 266, "type": 31, "text": "\uff84\uff9e\uff97\uff8f"},
        {"id": 267, "type": 8223, "text": "compressed"},
        {"id": 268, "type": 30, "hex": "01e9416263"},
        {"id": 272, "type": 3, "inline": 17},
        {"id": 273, "type": 3, "inline": 4294967295},
        {"id": 274, "type": 11, "inline": 5},
        {"id": 275, "type": 11, "inline": 0},
        {"id": 276, "type": 64, "hex": "00002b8cbbecd101"},
        {"id": 277, "type": 64, "hex": "00112233"},
        {"id": 278, "type": 8195, "inline": 1},
        {"id": 279, "type": 8256, "hex": "00002b8cbbecd101"},
        {"id": 280, "type": 8203, "inline": 1},
        {"id": 4096, "type": 31, "text": ")" +
           longBodyJson() + R"(", "where": "subnode"},
        {"id": 4097, "type": 31, "text": "Line\r\n\u0000after"},
        {"id": 4098, "type": 30, "hex": "636166e92080"},
        {"id": 4099, "type": 31, "text": "\uff92 quote"},
        {"id": 4100, "type": 31, "text": "\uff01\uffe5"},
        {"id": 4101, "type": 258, "hex": "00ff0010"},
        {"id": 4102, "type": 8223, "text": "compressed body"},
        {"id": 4115, "type": 258, "hex": "3c703e00"},
        {"id": 32768, "type": 31, "text": "contact@example.com"},
        {"id": 32769, "type": 3, "inline": 2},
        {"id": 32770, "type": 5, "hex": "000000000000e03f"},
        {"id": 32771, "type": 64, "hex": "00002b8cbbecd101"},
        {"id": 32772, "type": 11, "inline": 1},
        {"id": 32899, "type": 31, "text": "raw 0x8083"},
        {"id": 33285, "type": 3, "inline": 7}]}}]})";
}

// The warning hook is a plain function without a data argument, so its lines go to one list that
// the whole program shares.
std::vector<std::string> &warnings() {
    static std::vector<std::string> lines;
    return lines;
}

// The line is copied into a string, so the reader's buffer need not outlive the call.
void collectWarning(const char *line) { warnings().push_back(line); }

// Builds the store once per suite and shares it between tests, which only read it. The name map
// and the warning hook are global to the readers, so they are set for each test and put back after
// it.
class TypedReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The raw static pointer takes ownership here, and TearDownTestSuite deletes it.
        store_ = fairport::test::generate_store(storeRecipe()).release();
        bag_ = new property_bag(store_->db->open_node(2097188));
    }
    static void TearDownTestSuite() {
        // The bag goes first, since it was built from a node of the store's database.
        delete bag_;
        delete store_;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running and using a null bag.
        ASSERT_NE(bag_, nullptr);
        SetStoreNameMap(std::make_shared<fairport::name_id_map>(store_->db));
        // Lines left by an earlier test are dropped before the hook is set, so a test sees just
        // its own warnings.
        warnings().clear();
        previousHook_ = SetReaderWarningHook(collectWarning);
    }
    void TearDown() override {
        SetReaderWarningHook(previousHook_);
        SetStoreNameMap(nullptr);
    }

    static fairport::test::generated_store *store_;
    static property_bag *bag_;
    ReaderWarningHook previousHook_ = nullptr;
};

fairport::test::generated_store *TypedReaders::store_ = nullptr;
property_bag *TypedReaders::bag_ = nullptr;

// A reader call and what it gives: the result and the value as text.
struct ReaderCase {
    // Each read function turns result and value into one text, which lets readers of different
    // value types share a table.
    const char *name;
    std::function<std::string(const property_bag &)> read;
    std::string expected;
    std::string warning; // the one warning expected, or ""
};

std::function<std::string(const property_bag &)> text(std::uint16_t id, int propSet = kPropSetNone) {
    return [=](const property_bag &bag) {
        char out[kReadTextSize];
        // The filler shows whether the reader wrote to the buffer: a missing text must give an
        // empty string, not a row of x.
        std::fill(std::begin(out), std::end(out), 'x');
        const int result = ReadText(bag, id, out, propSet);
        return std::to_string(result) + " " + out;
    };
}

std::function<std::string(const property_bag &)> number(std::uint16_t id, int propSet = kPropSetNone) {
    return [=](const property_bag &bag) {
        // The start value shows that a failed read stores 0, since an untouched value would print
        // as 99.
        std::int32_t out = 99;
        const int result = ReadLong(bag, id, out, propSet);
        return std::to_string(result) + " " + std::to_string(out);
    };
}

std::function<std::string(const property_bag &)> flag(std::uint16_t id, int propSet = kPropSetNone) {
    return [=](const property_bag &bag) {
        // As with numbers, 99 would show through if it were left alone. A stored 5 must read as 1,
        // so the reader reduces nonzero values to 1.
        std::int32_t out = 99;
        const int result = ReadBool(bag, id, out, propSet);
        return std::to_string(result) + " " + std::to_string(out);
    };
}

std::function<std::string(const property_bag &)> time(std::uint16_t id, int propSet = kPropSetNone) {
    return [=](const property_bag &bag) {
        // Unlike the other readers, ReadTime leaves the caller's value on failure. The two halves
        // differ, so swapped halves would show as well.
        FILETIME out{0x11111111, 0x22222222};
        const int result = ReadTime(bag, id, out, propSet);
        char text[40];
        // The high half is printed first, so the stored bytes 00002b8cbbecd101, lowest first, read
        // as 01d1ecbb8c2b0000.
        std::snprintf(text, sizeof text, "%d %08x%08x", result, out.dwHighDateTime, out.dwLowDateTime);
        return std::string(text);
    };
}

// The comparison is exact, so a change to the readers' warning text has to be made here too. The
// id is in decimal.
std::string compressed(const char *kind, int id) {
    return std::string("QP Warning: compressed property found for ") + kind + " propid=" + std::to_string(id) +
           ", please contact Quorvane";
}

// TypedReaders already derives from the framework's Test class, so just the parameter interface is
// added; TestWithParam would bring in a second Test base.
class ReaderTable : public TypedReaders, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTable, ReadsTheValue) {
    EXPECT_EQ(GetParam().read(*bag_), GetParam().expected);
    // A row without a warning demands silence, and one with a warning demands that line and no
    // other. The front() after the stream sign is evaluated only when the expectation fails, when
    // the list is not empty.
    if (GetParam().warning.empty())
        EXPECT_TRUE(warnings().empty()) << warnings().front();
    else
        EXPECT_EQ(warnings(), std::vector<std::string>{GetParam().warning});
}

// Sign-widening turns byte 0xE9 into U+FFE9 and 0x92 into U+FF92, which the reader maps back as
// Windows-1252. A character such as U+FF01 cannot come from a widened byte, so a text that holds
// one is kept as it stands.
INSTANTIATE_TEST_SUITE_P(
    Text, ReaderTable,
    ::testing::Values(ReaderCase{"Utf16", text(256), "1 Hello", ""}, ReaderCase{"Missing", text(512), "0 ", ""},
                      // The subject prefix: 0x01 and the prefix's length.
                      ReaderCase{"SubjectPrefixMarker", text(257), "1 RE: Hello", ""},
                      ReaderCase{"PrefixMarkerBeforeAWideCharacter", text(268), "1 Abc", ""},
                      // 300 two-byte characters: 255 fit the 511 bytes, the 256th would
                      // be cut in half.
                      ReaderCase{"CutAtACharacterBoundary", text(258),
                                 "1 " +
                                     [] {
                                         std::string s;
                                         // 255 two-byte characters are 510 bytes; the one byte
                                         // left before the terminator cannot hold another.
                                         for (int i = 0; i < 255; ++i)
                                             s += "\xC3\xA9";
                                         return s;
                                     }(),
                                 ""},
                      ReaderCase{"EndsAtTheFirstZeroUnit", text(259), "1 ab", ""},
                      ReaderCase{"Windows1252", text(260), "1 \xE2\x82\xAC\xC3\xA9", ""},
                      ReaderCase{"Compressed", text(267), "0 ", compressed("string", 267)},
                      // Sign-widened 8-bit text is mended; full-width and half-width
                      // forms beside it show it is not sign-widened.
                      ReaderCase{"SignWidenedEAcute", text(261), "1 caf\xC3\xA9", ""},
                      ReaderCase{"SignWidenedQuote", text(262), "1 \xE2\x80\x99s", ""},
                      ReaderCase{"FullWidthExclamationKeepsFFE9", text(263), "1 \xEF\xBC\x81\xEF\xBF\xA9", ""},
                      ReaderCase{"HalfWidthKa", text(264), "1 \xEF\xBD\xB6", ""},
                      ReaderCase{"YenAfterKanji", text(265),
                                 "1 \xE4\xBE\xA1\xE6\xA0\xBC\xEF\xBF\xA5"
                                 "100",
                                 ""},
                      // ASCII and U+FF80 to U+FF9F only cannot be told from sign-widened
                      // text: half-width katakana "ﾄﾞﾗﾏ" reads as Windows-1252.
                      ReaderCase{"HalfWidthKatakanaOnlyIsIndistinguishable", text(266),
                                 "1 \xE2\x80\x9E\xC5\xBE\xE2\x80\x94\xC2\x8F", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// An inline 4294967295 has all 32 bits set and reads as -1. Missing and compressed values give the
// same result and differ just in the warning.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderTable,
    ::testing::Values(ReaderCase{"Long", number(272), "1 17", ""}, ReaderCase{"LongAllOnes", number(273), "1 -1", ""},
                      ReaderCase{"LongMissing", number(512), "0 0", ""},
                      ReaderCase{"LongCompressed", number(278), "0 0", compressed("long", 278)},
                      ReaderCase{"BoolNonzero", flag(274), "1 1", ""}, ReaderCase{"BoolZero", flag(275), "1 0", ""},
                      ReaderCase{"BoolMissing", flag(512), "0 0", ""},
                      ReaderCase{"BoolCompressed", flag(280), "0 0", compressed("bool", 280)},
                      ReaderCase{"Time", time(276), "1 01d1ecbb8c2b0000", ""},
                      // A missing or short time leaves the caller's value.
                      ReaderCase{"TimeMissing", time(512), "0 2222222211111111", ""},
                      ReaderCase{"TimeShorterThanEightBytes", time(277), "0 2222222211111111", ""},
                      ReaderCase{"TimeCompressed", time(279), "0 2222222211111111", compressed("time", 279)}),
    [](const auto &info) { return std::string(info.param.name); });

// 0x8083 in PSETID_Address is 0x8000 in this store, 0x8205 in
// PSETID_Appointment 0x8001, 0x8516 in PSETID_Common 0x8003, 0x8215 in
// PSETID_Appointment 0x8004; the store also holds 0x8083 and 0x8205 as
// plain ids.
INSTANTIATE_TEST_SUITE_P(
    Named, ReaderTable,
    ::testing::Values(ReaderCase{"TextAddress", text(0x8083, kPropSetAddress), "1 contact@example.com", ""},
                      ReaderCase{"TextUnresolvedSet", text(0x8083, kPropSetCommon), "1 raw 0x8083", ""},
                      ReaderCase{"TextNameNotInMap", text(0x8084, kPropSetAddress), "0 ", ""},
                      ReaderCase{"LongAppointment", number(0x8205, kPropSetAppointment), "1 2", ""},
                      ReaderCase{"LongSetNone", number(0x8205, kPropSetNone), "1 7", ""},
                      ReaderCase{"LongAddressIsNotResolved", number(0x8205, kPropSetAddress), "1 7", ""},
                      ReaderCase{"LongNameNotInMap", number(0x8205, kPropSetTask), "0 0", ""},
                      ReaderCase{"BoolAppointment", flag(0x8215, kPropSetAppointment), "1 1", ""},
                      ReaderCase{"TimeCommon", time(0x8516, kPropSetCommon), "1 01d1ecbb8c2b0000", ""},
                      ReaderCase{"TimeTaskNotInMap", time(0x8516, kPropSetTask), "0 2222222211111111", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The name 0x8102 of the task set is third in the store's map, so it resolves to 0x8002, whose
// eight bytes are the double 0.5.
TEST_F(TypedReaders, PercentCompleteIsPsetidTask8102) {
    double out = -1;
    EXPECT_EQ(ReadPercentComplete(*bag_, out), 1);
    EXPECT_EQ(out, 0.5);
    // Without the store's map the name cannot be resolved.
    SetStoreNameMap(nullptr);
    // Set to -1 again so that the 0.0 below proves the reader wrote it.
    out = -1;
    EXPECT_EQ(ReadPercentComplete(*bag_, out), 0);
    EXPECT_EQ(out, 0.0);
    char textOut[kReadTextSize];
    // The store does hold a plain property 0x8083, but a name that cannot be resolved must not
    // fall back to it.
    EXPECT_EQ(ReadText(*bag_, 0x8083, textOut, kPropSetAddress), 0);
}

struct FileCase {
    const char *name;
    std::uint16_t id;
    // True writes the stored bytes as they are, zeros included; false converts text to UTF-8 and
    // ends it at the first zero unit.
    bool bytes;
    std::string expected; // the file's bytes; "(none)" when no file is made
    int result;
    std::string warning;
};

class WritePropToFileTable : public TypedReaders, public ::testing::WithParamInterface<FileCase> {};

TEST_P(WritePropToFileTable, WritesTheValue) {
    const FileCase &c = GetParam();
    qp::test::TempDir dir;
    const std::string path = dir.file("part.tmp");
    // The start value shows that the size is set to 0 on failure as well.
    std::uint64_t written = 99;
    EXPECT_EQ(WritePropToFile(*bag_, c.id, path, c.bytes, &written), c.result);
    // Asking for the file first tells a missing file from an empty one.
    EXPECT_EQ(std::filesystem::exists(path) ? qp::test::readFile(path) : "(none)", c.expected);
    // The size it gives is the file's, which the part record takes.
    EXPECT_EQ(written, c.result == 1 ? c.expected.size() : 0U);
    if (c.warning.empty())
        EXPECT_TRUE(warnings().empty());
    else
        EXPECT_EQ(warnings(), std::vector<std::string>{c.warning});
}

// Property 0x1013 is written as bytes even with the flag false, so its final zero stays. The text
// written as bytes has 12 units, the zero unit among them, hence 24 bytes. Expected values with
// zeros need their explicit lengths.
INSTANTIATE_TEST_SUITE_P(Cases, WritePropToFileTable,
                         ::testing::Values(
                             // The whole text: its last character is kept, no terminator added.
                             FileCase{"LongBodyAcrossChunks", 4096, false, longBodyUtf8(), 1, ""},
                             FileCase{"EndsAtTheFirstZeroUnit", 4097, false, "Line\r\n", 1, ""},
                             FileCase{"EightBitBody", 4098, false, "caf\xC3\xA9 \xE2\x82\xAC", 1, ""},
                             // 0x92 sign-widened is a right quote, not the C1 control U+0092.
                             FileCase{"SignWidenedBody", 4099, false, "\xE2\x80\x99 quote", 1, ""},
                             FileCase{"FullWidthBodyStays", 4100, false, "\xEF\xBC\x81\xEF\xBF\xA5", 1, ""},
                             FileCase{"BytesFlag", 4101, true, std::string("\x00\xFF\x00\x10", 4), 1, ""},
                             FileCase{"HtmlIsWrittenAsBytes", 0x1013, false, std::string("<p>\0", 4), 1, ""},
                             FileCase{"TextAsBytes", 4097, true,
                                      std::string("L\0i\0n\0e\0\r\0\n\0\0\0a\0f\0t\0e\0r\0", 24), 1, ""},
                             FileCase{"Missing", 4200, false, "(none)", 0, ""},
                             FileCase{"Compressed", 4102, false, "(none)", 0, compressed("body", 4102)}),
                         [](const auto &info) { return std::string(info.param.name); });

// The parent folder does not exist and is not created, so the call must report 0 even though the
// property itself can be read.
TEST_F(TypedReaders, WritePropToFileFailsForAFileThatCannotBeCreated) {
    qp::test::TempDir dir;
    EXPECT_EQ(WritePropToFile(*bag_, 4096, dir.file("no-such-folder/part.tmp"), false), 0);
}

TEST_F(TypedReaders, WithoutAHookWarningsGoNowhere) {
    // With no hook the compressed property must still be refused with 0, and the reader must not
    // call through the null pointer. TearDown puts the earlier hook back.
    SetReaderWarningHook(nullptr);
    std::int32_t out = 5;
    EXPECT_EQ(ReadLong(*bag_, 278, out, kPropSetNone), 0);
    EXPECT_TRUE(warnings().empty());
}

} // namespace
} // namespace qp::pst
