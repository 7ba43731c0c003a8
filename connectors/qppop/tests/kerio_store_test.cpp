// Kerio stores in pieces: folder names, folder classes from status.fld and
// from a message file, and the message index with its flags.
#include "connectors/qppop/kerio_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qppop {
namespace {

// The text between '&' and '-' is base64 of UTF-16 units: "APw" gives 00FC, which is "ü", and
// "ZeVnLIqe" gives 65E5 672C 8A9E, three characters of three UTF-8 bytes each. "&-" stands for a
// plain '&', and a run that is not closed stays as it is.
TEST(KerioNames, DecodeModifiedUtf7) {
    const std::pair<const char *, const char *> cases[] = {
        {"Entw&APw-rfe", "Entw\xC3\xBCrfe"},
        {"A&-B", "A&B"},
        {"Inbox^Sub", "Inbox^Sub"},
        {"a & b", "a & b"},       // '&' before a blank is text
        {"tail&AAA", "tail&AAA"}, // no closing '-'
        {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"Name&8Ck-rest", "Name."}, // U+F029: a stand-in character ends the name
    };
    for (auto [name, decoded] : cases)
        EXPECT_EQ(decodeFolderName(name), decoded) << name;
}

TEST(KerioClasses, FromStatusText) {
    // The row with the zero byte passes its length, 13 (3 + 1 + 9). Built from the bare literal,
    // the string would end at "abc" and the row would pass without showing where the reading
    // stops.
    const std::pair<std::string, int> cases[] = {
        {"xx WIPF.Contact yy", FolderContacts},
        {"WIPF.Task", FolderTasks},
        {"WIPF.Appointment", FolderCalendar},
        {"WIPF.Note", FolderMail},
        {"WIPF.Note WIPF.Contact", FolderContacts},          // the table's order decides
        {std::string("abc\0WIPF.Task", 13), kNoFolderClass}, // the text ends at a zero byte
        {"", kNoFolderClass},
    };
    for (const auto &[text, type] : cases)
        EXPECT_EQ(folderClassFromStatusText(text), type) << text;
    test::TempDir dir;
    // A missing status file gives the same answer as an empty one.
    EXPECT_EQ(readStatusClass(dir.path() + "absent.fld"), kNoFolderClass);
}

TEST(KerioClasses, SniffedFromAMessageFile) {
    // A MIME-Version line ahead of the vCard type makes the first row mail, while the second row,
    // without that line, is a contact. With two Content-Type lines the later vCard one decides.
    // For calendar files the component parameter chooses, quoted or not, in either case and on a
    // folded line: VEVENT is a calendar, vtodo is tasks.
    const std::pair<const char *, int> cases[] = {
        {"Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: text/x-vcard\r\n\r\n", FolderMail},
        {"Subject: x\r\nContent-Type: text/x-vcard; charset=utf-8\r\n\r\nBEGIN:VCARD\r\n", FolderContacts},
        {"Content-Type: text/calendar;\r\n method=REQUEST;\r\n component=\"VEVENT\"\r\n\r\n", FolderCalendar},
        {"Content-Type: text/calendar;\r\n component=vtodo\r\n\r\n", FolderTasks},
        {"Content-Type: application/octet-stream\r\nContent-Type: text/vcard\r\n", FolderContacts},
        {"Content-Type: multipart/related; boundary=x\r\n", FolderMail},
        {"no header at all\r\n", FolderMail},
    };
    test::TempDir dir;
    for (auto [text, type] : cases) {
        test::writeFile(dir.path() + "m.eml", text);
        EXPECT_EQ(sniffFolderClass(dir.path() + "m.eml"), type) << text;
    }
    // Unlike readStatusClass, the sniffer has no "unknown" answer: a file that is not there counts
    // as mail.
    EXPECT_EQ(sniffFolderClass(dir.path() + "absent.eml"), FolderMail);
}

TEST(KerioIndexFlags, SeenAndFlaggedByIdWithTheFirstEntryWinning) {
    test::EngineJob job;
    KerioIndex index;
    // addLine returns true for the lines it ignores as well, so only the lookups below show which
    // entries were kept.
    for (const char *line : {
             "U0000002a     005", // seen and flagged
             "U0000002b     004", // flagged only
             "U0000002c     1",   // seen
             "U0000002d     00001Z",
             "u0000002e     005", // lower-case "u": not an entry
             "U0000002b     001", // a later entry of the same id is not used
             "X0000002f     005",
         })
        EXPECT_TRUE(index.addLine(line));
    struct Case {
        const char *path;
        int unread, flag;
    };
    // The id is the file name without its directories and up to its first dot, compared with
    // regard to case, so "0000002A" misses "0000002a". In the flags, 1 is seen and 4 is flagged:
    // 005 gives unread 0 and flag 2, 004 gives unread 1 and flag 2. An id without an entry is
    // unread and not flagged.
    const Case cases[] = {
        {"/store/Inbox/#msgs/0000002a.eml", 0, 2},
        {"0000002b.eml", 1, 2},
        {"0000002c.x.eml", 0, 0},
        {"0000002d.eml", 0, 0},
        {"0000002e.eml", 1, 0},
        {"0000002A.eml", 1, 0},
        {"other.eml", 1, 0},
    };
    for (const Case &c : cases) {
        IndexState state = index.lookup(c.path);
        EXPECT_EQ(state.MsgUnRead, c.unread) << c.path;
        EXPECT_EQ(state.FlagStatus, c.flag) << c.path;
    }
}

TEST(KerioIndexFlags, LoadsBesideTheMessageFolderAndKeepsAtMost49999) {
    test::EngineJob job;
    test::TempDir dir;
    std::string text;
    // 50010 entries are eleven more than the index keeps. The ids are written in lower-case hex
    // because lookup compares case.
    for (int i = 0; i < 50010; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "U%08x     001\n", i);
        text += line;
    }
    std::filesystem::create_directories(dir.path() + "Inbox/#msgs");
    test::writeFile(dir.path() + "Inbox/index.fld", text);
    KerioIndex index;
    // load gets the message folder but reads index.fld from the folder above it.
    index.load(dir.path() + "Inbox/#msgs/");
    EXPECT_EQ(index.size(), kMaxIndexEntries);
    EXPECT_EQ(index.lookup("0000c34e.eml").MsgUnRead, 0); // entry 49998
    EXPECT_EQ(index.lookup("0000c34f.eml").MsgUnRead, 1); // entry 49999: left out
    EXPECT_TRUE(job.logHas("Attempting to open Kerio index file " + dir.path() + "Inbox/index.fld"));
    EXPECT_TRUE(job.logHas("49999 Kerio index entries read"));
    index.release();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_TRUE(job.logHas("Kerio index released"));
}

} // namespace
} // namespace qp::qppop
