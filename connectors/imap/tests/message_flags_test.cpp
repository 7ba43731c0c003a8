// What a FETCH response says besides the text: flags, keywords (also in
// the ":FLAG" form and IceWarp's encoding), Gmail's labels, literal sizes,
// the INTERNALDATE text and a FirstClass envelope.
#include "connectors/imap/message_flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qp/com_record.h"
#include "tests/support/engine_job.h"

namespace qp::imap {
namespace {

TEST(MessageFlags, FlagsToCategories) {
    struct Row {
        const char *name;
        const char *line;
        bool iceWarp;
        // Null marks the row of the long list, whose expected text is built below.
        const char *categories;
    };
    // 200 characters, a separator and 60 more make 261, past the limit of 255, so the second
    // keyword is dropped whole. The c after it would fit but is dropped as well: the list ends at
    // the first keyword that does not. A row points into this string, so it must outlive the
    // table.
    const std::string many = "* 1 FETCH (FLAGS (" + std::string(200, 'a') + " " + std::string(60, 'b') + " c)";
    // IceWarp writes a space as + and a byte as an apostrophe with two hex digits, so Gr'FCn is
    // decoded to the byte FC; this happens only when gIceWarp is set.
    const Row rows[] = {
        {"SystemFlagsAndOwnMarksLeftOut", "* 1 FETCH (UID 4 FLAGS (\\Seen $Forwarded Work migrationprivate Home)",
         false, "Work;Home"},
        {"NoKeywords", "* 1 FETCH (FLAGS (\\Seen))", false, ""},
        {"FlagForm", "* 1 FETCH (FLAGS (Red:FLAG Blue:flag \\Seen))", false, "Red;Blue"},
        {"IceWarpDecoded", "* 1 FETCH (FLAGS (Mein+Projekt Gr'FCn))", true,
         "Mein Projekt;Gr\xFC"
         "n"},
        {"IceWarpLeftAloneElsewhere", "* 1 FETCH (FLAGS (Mein+Projekt))", false, "Mein+Projekt"},
        {"LongListEndsAtTheLimit", many.c_str(), false, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ImapSettings settings;
        settings.gIceWarp = row.iceWarp;
        const std::string categories = FlagsToCategories(row.line, settings);
        if (row.categories)
            EXPECT_EQ(categories, row.categories);
        else
            EXPECT_EQ(categories, std::string(200, 'a'));
        EXPECT_LE(categories.size(), 255u);
    }
}

TEST(MessageFlags, FlagsLiteralsLabelsAndDates) {
    const MessageFlags flags = ReadMessageFlags("* 1 FETCH (FLAGS (\\seen \\FLAGGED $Forwarded))");
    EXPECT_TRUE(flags.seen);
    EXPECT_TRUE(flags.flagged);
    EXPECT_TRUE(flags.forwarded);
    EXPECT_FALSE(flags.deleted);
    EXPECT_FALSE(flags.answered);

    // A size counts only in braces at the very end, as digits with an optional +. {0} is a real
    // size and differs from a missing one, while a number as large as 99999999999 gives none.
    EXPECT_EQ(LiteralSizeAtEnd("* 1 FETCH (BODY[] {1234}"), 1234u);
    EXPECT_EQ(LiteralSizeAtEnd("* 1 FETCH (BODY[] {12+}"), 12u);
    EXPECT_EQ(LiteralSizeAtEnd("* 1 FETCH (BODY[] {0}"), 0u);
    for (const char *none : {"* 1 FETCH (BODY[] NIL)", "{12} more", "{}", "{1a}", "{99999999999}", "{-5}", ""})
        EXPECT_FALSE(LiteralSizeAtEnd(none).has_value()) << none;

    EXPECT_EQ(GmailLabels("* 1 FETCH (X-GM-LABELS (\"\\\\Important\" Work) UID 3"), "\"\\\\Important\" Work");
    EXPECT_FALSE(GmailLabels("* 1 FETCH (UID 3)").has_value());
    // Labels of Gmail's own, written with a backslash as these two are, do not count; Work does.
    EXPECT_FALSE(HasOtherGmailLabel("\"\\\\Important\" \"\\\\Starred\""));
    EXPECT_TRUE(HasOtherGmailLabel("\"\\\\Important\" Work"));

    // The blank that pads a one-digit day is trimmed.
    EXPECT_EQ(InternalDateText("* 1 FETCH (INTERNALDATE \" 1-Jun-2021 10:00:00 +0000\" BODY[] {3}"),
              "1-Jun-2021 10:00:00 +0000");
    EXPECT_EQ(InternalDateText("* 1 FETCH (UID 3)"), "");
    // A missing closing quote is tolerated, and the text is cut to 250 characters.
    EXPECT_EQ(InternalDateText("INTERNALDATE \"" + std::string(400, '1')).size(), 250u);
}

TEST(MessageFlags, FirstClassEnvelope) {
    test::EngineJob job;
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    com_ResetObject(record.get());
    const std::string line =
        "* 1 FETCH (ENVELOPE (\"Tue, 2 Mar 2021\" \"Plans\" ((\"\" NIL \"ann\" \"example.org\")) "
        "((\"S\" NIL \"s\" \"h\")) ((\"R\" NIL \"r\" \"h\")) ((\"Bob\" NIL \"bob\" \"example.org\")"
        "(\"Cy\" NIL \"cy\" \"example.org\")) ((\"Di\" NIL \"di\" \"example.org\")) NIL NIL))";
    ParseFirstClassEnvelope(*record, line, 5000);
    EXPECT_STREQ(record->Fields.Subject, "Plans");
    EXPECT_STREQ(record->Fields.SenderAddress, "ann@example.org");
    EXPECT_STREQ(record->Fields.SenderName, "ann@example.org"); // no name: the address
    // Cy follows Bob in the same list, behind a single parenthesis, and is not counted. Stopping
    // here on a wrong count also guards the access to Recipients[1] below.
    ASSERT_EQ(int{record->Fields.RecipientCount}, 2);           // each "((" starts one address
    EXPECT_STREQ(record->Recipients[0]->Name, "Bob");
    EXPECT_STREQ(record->Recipients[1]->Address, "di@example.org");
    EXPECT_EQ(int{record->Recipients[1]->Type}, 3);
    // Has to run while the record still exists; the record's own memory came from calloc and is
    // freed afterwards by the unique_ptr.
    com_Deallocate_All(record.get(), const_cast<char *>(""));
}

} // namespace
} // namespace qp::imap
