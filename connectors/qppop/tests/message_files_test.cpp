// Mail files: which file a listed name is read from, where a message
// begins in its file, the UTF-16 copy, and the folder's text filter.
#include "connectors/qppop/message_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "connectors/qppop/mail_folder_loop.h"
#include "connectors/qppop/utf16_message.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qppop {
namespace {

// Rows set at most one switch. With mim, a ".mim" ending is cut off whatever its case, so
// "Note.eml.mim" is read from "/m/Note.eml". With ol such a name is skipped instead, and so is
// "x.emb.txt", where ".emb" stands before the last extension.
TEST(MailFilePath, MimAndOlRules) {
    struct Case {
        const char *name;
        bool mim, ol;
        const char *file;
        const char *path; // nullptr: skipped
    };
    const Case cases[] = {
        {"Plain", false, false, "Note.eml", "/m/Note.eml"},
        {"MimReadsTheFileWithoutIt", true, false, "Note.eml.mim", "/m/Note.eml"},
        {"MimAnyCase", true, false, "Note.Mim", "/m/Note"},
        {"OlSkipsMim", false, true, "Note.MIM", nullptr},
        {"OlSkipsEmb", false, true, "x.emb.txt", nullptr},
        {"OlKeepsOthers", false, true, "Note.txt", "/m/Note.txt"},
    };
    for (const Case &c : cases) {
        StoreSwitches s;
        s.mim = c.mim;
        s.ol = c.ol;
        auto path = mailFilePath(s, "/m/", c.file);
        // value_or turns a wrongly skipped name into "<skipped>", so the row fails with a readable
        // message instead of reading an empty optional.
        if (c.path) {
            EXPECT_EQ(path.value_or("<skipped>"), c.path) << c.name;
        } else {
            EXPECT_FALSE(path.has_value()) << c.name;
        }
    }
    // The cut is made at the last dot, so "a.b.c" gives "a.b"; a name whose only dot comes first
    // stays whole.
    EXPECT_EQ(nameWithoutExtension("0001.eml"), "0001");
    EXPECT_EQ(nameWithoutExtension(".hidden"), ".hidden");
    EXPECT_EQ(nameWithoutExtension("a.b.c"), "a.b");
}

// Reads from the current position to the end, so the result shows where the preceding call left
// the file. c is an int because a byte 0xFF must stay distinct from EOF.
std::string restOf(std::FILE *file) {
    std::string rest;
    for (int c; (c = std::fgetc(file)) != EOF;)
        rest += static_cast<char>(c);
    return rest;
}

TEST(MessageStart, LeadingBytesLinesAndReturnPath) {
    test::TempDir dir;
    const std::string path = dir.path() + "m";
    struct Case {
        const char *name;
        std::string text;
        bool d22, cms, d85;
        std::string rest; // "" with d85: not found
    };
    // The ReturnPath row doubles the R on purpose: after "R" is followed by another "R", the
    // search must try the second one as a new beginning, or it misses the match.
    const Case cases[] = {
        {"D22", std::string(256, 'x') + "Subject: a\r\n", true, false, false, "Subject: a\r\n"},
        {"Cms", "CMS header\r\nmore\r\n\r\nSubject: b\r\n", false, true, false, "Subject: b\r\n"},
        {"ReturnPath", "junk RReturn-Path: <a@b>\r\nSubject: c\r\n", false, false, true,
         "Return-Path: <a@b>\r\nSubject: c\r\n"},
        {"NoReturnPath", "Subject: d\r\n", false, false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path, c.text);
        std::FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        StoreSwitches s;
        s.d22 = c.d22;
        s.cms = c.cms;
        skipLeadingBytes(s, file);
        if (c.d85) {
            // An empty rest in a d85 row means the search must return false; the position after a
            // failed search is not checked.
            EXPECT_EQ(seekReturnPath(file), !c.rest.empty());
        }
        if (!c.rest.empty()) {
            EXPECT_EQ(restOf(file), c.rest);
        }
        std::fclose(file);
    }
}

// Puts the mark FF FE first, then each unit with its low byte leading: U+65E5 becomes E5 65.
// Characters above U+FFFF are already two units in a u16string and need no case of their own.
std::string utf16le(const std::u16string &text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(Utf16Copy, DecodesSurrogatesAndDropsZeros) {
    test::TempDir dir;
    struct Case {
        const char *name;
        std::string bytes;
        std::string utf8;
    };
    // In LoneSurrogate the bytes 3D D8 form the unit D83D, and the b after it is no low half:
    // U+FFFD (EF BF BD) replaces the unit and the b is kept. Expected literals are broken before e
    // and b because a hex escape would take those letters as further digits.
    const Case cases[] = {
        {"Latin", utf16le(u"Subject: Gr\u00FC\u00DFe\r\n"),
         "Subject: Gr\xC3\xBC\xC3\x9F"
         "e\r\n"},
        {"Surrogates", utf16le(u"a\U0001F600b"),
         "a\xF0\x9F\x98\x80"
         "b"},
        {"Cjk", utf16le(u"\u65E5\u672C"), "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"NulDropped", utf16le(std::u16string(u"a\0b", 3)), "ab"},
        {"LoneSurrogate", utf16le(u"a") + "\x3D\xD8" + std::string("b\0", 2),
         "a\xEF\xBF\xBD"
         "b"},
        {"OddByte", utf16le(u"ab") + "c", "ab\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        test::writeFile(dir.path() + "in", c.bytes);
        ASSERT_TRUE(writeUtf8Copy(dir.path() + "in", dir.path() + "out").ok());
        EXPECT_EQ(test::readFile(dir.path() + "out"), c.utf8) << c.name;
    }
    // A surrogate pair split across the copy's 64 KiB reads.
    std::u16string large(32767, u'x');
    // Counted from behind the two-byte mark, 32767 units take 65534 bytes; the high half fills
    // bytes 65534 and 65535, and the low half starts at 65536, exactly 64 KiB.
    large += u"\U0001F600";
    test::writeFile(dir.path() + "in", utf16le(large));
    ASSERT_TRUE(writeUtf8Copy(dir.path() + "in", dir.path() + "out").ok());
    EXPECT_EQ(test::readFile(dir.path() + "out"), std::string(32767, 'x') + "\xF0\x9F\x98\x80");

    std::FILE *file = std::fopen((dir.path() + "in").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(startsWithUtf16Mark(file));
    // Looking for the mark must not consume it: the position has to be back at 0.
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

TEST(TextFilter, ByScopeAndCase) {
    test::EngineJob job;
    MessageRecord *record = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
    com_ResetObject(record);
    record::setText(record->Fields.Subject, "Quarterly Report");
    record::setText(record->Fields.SenderName, "Ann Lee");
    const std::string work = job.workDir();
    // The new part sits at index PartCount, which com_AllocPart leaves for the caller to raise.
    // The index also names the part's file, so it is taken before the count changes.
    for (auto [kind, text] : {std::pair{PartText, "body words here"}, std::pair{PartAttachment, "secret numbers"}}) {
        ASSERT_EQ(com_AllocPart(record), 1);
        const int i = record->Fields.PartCount;
        record->Parts[i]->Kind = kind;
        test::writeFile(record::partFileName(work, 0, i), text);
        record->Fields.PartCount = i + 1;
    }
    struct Case {
        const char *filter;
        int mode, scope;
        bool passes;
    };
    // Mode 1 compares case, so "quarterly" misses "Quarterly". Scope 1 finds subject, sender and
    // body text, scope 2 the attachment. Under scope 0 "Report" fails although the subject holds
    // it.
    const Case cases[] = {
        {"", 0, 0, true},          {"x\\A", 0, 0, true},     {"quarterly", 0, 1, true}, {"quarterly", 1, 1, false},
        {"Quarterly", 1, 1, true}, {"ann", 0, 1, true},      {"words", 0, 1, true},     {"words", 0, 2, false},
        {"numbers", 0, 2, true},   {"numbers", 0, 1, false}, {"absent", 0, 3, false},   {"Report", 0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(passesTextFilter(*record, work, c.filter, c.mode, c.scope), c.passes)
            << c.filter << " mode " << c.mode << " scope " << c.scope;
    // Must come before the free, as it still works on the record; the calloc block itself stays
    // the test's to release.
    com_Deallocate_All(record, work.c_str());
    std::free(record);
}

} // namespace
} // namespace qp::qppop
