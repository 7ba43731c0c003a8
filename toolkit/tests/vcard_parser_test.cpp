// The vCard parser, card by card: the fields each kind of line fills, the
// group forms, the values kept when their field is taken (and the line
// logged for them), and the reading of lines (soft breaks, folding,
// escapes, code pages).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/file_view.h"
#include "toolkit/tests/parsed_card.h"
#include "toolkit/vcard_lines.h"

namespace qp::toolkit::test {
namespace {

using Fields = std::map<std::string, std::string>;
using Members = std::vector<std::pair<std::string, std::string>>;

// One row of the table below. Rows are written as plain brace lists, so the order of the members
// is part of the format: a row may stop early and take the defaults, but one that sets a late
// member must spell out those before it. VGroupBlock, for example, gives 0 for dropped and an
// empty note just to reach group, members, begin and end.
struct CardCase {
    const char *name;
    std::string text; // the lines of one card, between BEGIN:VCARD and END:VCARD
    // Compared as a whole map, so a field that the parser fills and the row does not list fails
    // the test as well.
    Fields fields;    // every contact field that the card fills
    int dropped = 0;  // "dropped" lines logged
    std::string note;
    int group = 0;
    // Pairs of display name and address, in the order in which the card gives them.
    Members members;
    std::string begin = "BEGIN:VCARD\r\n";
    std::string end = "END:VCARD\r\n";
};

// GoogleTest finds this operator by argument-dependent lookup and prints the row's name in its
// messages; without it a failing row would show as a dump of bytes.
std::ostream &operator<<(std::ostream &out, const CardCase &c) { return out << c.name; }

// Several rows turn on a field being taken. In FaxTypes three fax lines meet two fax fields, so
// 111 and 222 are kept and 333 counts as one dropped line. In Emails the value without "@" fills
// nothing and is not counted as dropped, so the third real address still lands in EmailAddress3;
// that card has no N line, and its expected name is the Ann Lee of the second address rather than
// the A B of FN.
const CardCase kCards[] = {
    {"NamePartsInOrder",
     "N:Public;John;Q;Dr.;Jr.\r\n",
     {{"LastName", "Public"}, {"FirstName", "John"}, {"MiddleName", "Q"}, {"NamePrefix", "Dr."}, {"Suffix", "Jr."}}},
    {"DisplayNameSplit", "FN:John Public\r\n", {{"FirstName", "John"}, {"LastName", "Public"}}},
    {"OneWordDisplayNameFillsBoth", "FN:Madonna\r\n", {{"FirstName", "Madonna"}, {"LastName", "Madonna"}}},
    {"UntypedPhonesInTurn",
     "FN:A B\r\nTEL:111\r\nTEL:222\r\nTEL:333\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"BusinessPhone", "111"}, {"HomePhone", "222"}, {"OtherPhone", "333"}}},
    {"FaxTypes",
     "FN:A B\r\nTEL;TYPE=HOME,FAX:111\r\nTEL;WORK;FAX:222\r\nTEL;FAX:333\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"HomeFax", "111"}, {"BusinessFax", "222"}},
     1},
    // The 3.0 form with one TYPE per parameter, as phones write it.
    {"RepeatedTypeParameters",
     "FN:A B\r\nTEL;type=HOME;type=FAX:111\r\nTEL;type=WORK;type=FAX:222\r\n"
     "TEL;type=CELL;type=VOICE;type=pref:333\r\nTEL;TYPE=PAGER:444\r\nTEL;AGENT:555\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"HomeFax", "111"},
      {"BusinessFax", "222"},
      {"MobilePhone", "333"},
      {"Pager", "444"},
      {"AssistantPhone", "555"}}},
    {"WorkAndHomePhonesTwice",
     "FN:A B\r\nTEL;WORK:1\r\nTEL;WORK:2\r\nTEL;HOME:3\r\nTEL;HOME:4\r\nTEL;HOME;PAGER:5\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"BusinessPhone", "1"},
      {"BusinessPhone2", "2"},
      {"HomePhone", "3"},
      {"HomePhone2", "4"},
      {"Pager", "5"}}},
    // A letter word inside the number chooses no type.
    {"NumberWithLetters",
     "FN:A B\r\nTEL:1-800-GO-HOME\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"BusinessPhone", "1-800-GO-HOME"}}},
    {"SecondMobileDropped",
     "FN:A B\r\nTEL;CELL:1\r\nTEL;CELL:2\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"MobilePhone", "1"}},
     1},
    {"QuotedPrintableNoteJoined",
     "FN:A B\r\nNOTE;ENCODING=QUOTED-PRINTABLE:First line=0D=0A=\r\nsecond l=C3=\r\n=A9ne\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}},
     0,
     "First line\r\nsecond l\xC3\xA9ne"},
    {"FoldedNoteWithEscapes",
     "FN:A B\r\nNOTE:one\\, two\\;\r\n  three\\nfour\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}},
     0,
     "one, two; three\r\nfour"},
    {"BirthdayDigits",
     "FN:A B\r\nBDAY:19900517\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"Birthday", "5/17/1990"}}},
    {"BirthdayWithDashes",
     "FN:A B\r\nBDAY;value=date:1990-05-07\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"Birthday", "5/7/1990"}}},
    {"Emails",
     "FN:A B\r\nEMAIL:one@example.org\r\nEMAIL;TYPE=work:\"Ann Lee\" <two@example.org>\r\n"
     "EMAIL:not-an-address\r\nEMAIL:three@example.org\r\n",
     {{"FirstName", "Ann"},
      {"LastName", "Lee"},
      {"EmailAddress", "one@example.org"},
      {"EmailAddress2", "two@example.org"},
      {"EmailAddress3", "three@example.org"}}},
    {"FourthAndFifthEmailsKeptSixthDropped",
     "N:B;A\r\nEMAIL:1@x.org\r\nEMAIL:2@x.org\r\nEMAIL:3@x.org\r\nEMAIL:4@x.org\r\nEMAIL:5@x.org\r\nEMAIL:6@x.org\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"EmailAddress", "1@x.org"},
      {"EmailAddress2", "2@x.org"},
      {"EmailAddress3", "3@x.org"},
      {"EmailAddress4", "4@x.org"},
      {"EmailAddress5", "5@x.org"}},
     1},
    {"AnyItemPrefix",
     "N:B;A\r\nitem1.EMAIL:1@x.org\r\nitem12.EMAIL;type=INTERNET:2@x.org\r\nITEM3.TEL:5\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"EmailAddress", "1@x.org"},
      {"EmailAddress2", "2@x.org"},
      {"BusinessPhone", "5"}}},
    {"WorkAddressWithBox",
     "N:B;A\r\nADR;TYPE=WORK:PO Box 7;Floor 3;12 Main St;Town;ST;12345;Land\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"BusinessStreet", "PO Box 7"},
      {"BusinessStreet2", "12 Main St Floor 3"},
      {"BusinessCity", "Town"},
      {"BusinessState", "ST"},
      {"BusinessPostalCode", "12345"},
      {"BusinessCountry", "Land"}}},
    {"AddressGroups",
     "N:B;A\r\nADR;HOME:;;1 Home St;H;;;\r\nADR;TYPE=work;TYPE=pref:;;2 Work St;W;;;\r\nADR;TYPE=postal:;;3 Other St;O;;;\r\n"
     "ADR;HOME:;;4 Second Home;X;;;\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"HomeStreet", "1 Home St"},
      {"HomeCity", "H"},
      {"BusinessStreet", "2 Work St"},
      {"BusinessCity", "W"},
      {"OtherStreet", "3 Other St"},
      {"OtherCity", "O"}},
     1},
    {"UntypedAddressIsOther",
     "N:B;A\r\nADR:;;5 Any St;Y;;;\r\nADR:;;6 Any St;Z;;;\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"OtherStreet", "5 Any St"}, {"OtherCity", "Y"}},
     1},
    // A folded line that ends in ";" keeps the separator.
    {"FoldedAddress",
     "N:B;A\r\nADR;TYPE=HOME:;;1 Main St;Town;ST;\r\n 12345;Land\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"HomeStreet", "1 Main St"},
      {"HomeCity", "Town"},
      {"HomeState", "ST"},
      {"HomePostalCode", "12345"},
      {"HomeCountry", "Land"}}},
    {"Organisation",
     "N:B;A\r\nORG:Example Corp;Accounting;Payroll\r\nTITLE:Clerk\r\nCATEGORIES:Work,Friends\r\n"
     "URL:http://example.org/\r\nUID:abc-123\r\nX-LOTUS-MANAGER:M. Boss\r\nASSISTANT:Al\r\n"
     "SPOUSE:Sue\r\n",
     {{"FirstName", "A"},
      {"LastName", "B"},
      {"Company", "Example Corp"},
      {"Department", "Accounting;Payroll"},
      {"Title", "Clerk"},
      {"Categories", "Work;Friends"},
      {"WebPage", "http://example.org/"},
      {"MessageId", "abc-123"},
      {"ManagerName", "M. Boss"},
      {"AssistantName", "Al"},
      {"Spouse", "Sue"}}},
    // Base64 data that ends in "=" is no soft break: the END line stays.
    {"PhotoEndingInPadding",
     "N:B;A\r\nPHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\n REVG=\r\nTEL:1\r\n",
     {{"FirstName", "A"}, {"LastName", "B"}, {"BusinessPhone", "1"}}},
    {"TextBeforeBegin",
     "FN:Ann Lee\r\n",
     {{"FirstName", "Ann"}, {"LastName", "Lee"}},
     0,
     "",
     0,
     {},
     "Exported contact: BEGIN:VCARD\r\n"},
    // The display name of a group is its Title; the name left at the end
    // (here the last member's) gives the first and last name.
    {"KindGroupMembers",
     "KIND:group\r\nFN:Team\r\nMEMBER:mailto:ann@example.org\r\nMEMBER;CN=\"Bob Roe\":mailto:bob@example.org\r\n",
     {{"Title", "Team"}, {"FirstName", "Bob"}, {"LastName", "Roe"}},
     0,
     "",
     1,
     {{"", "ann@example.org"}, {"Bob Roe", "bob@example.org"}}},
    // FN before KIND (vCard sets no order) still names the group.
    {"FnBeforeKindGroup",
     "FN:Team\r\nKIND:group\r\nMEMBER:mailto:ann@example.org\r\n",
     {{"Title", "Team"}},
     0,
     "",
     1,
     {{"", "ann@example.org"}}},
    {"VGroupBlock",
     "FN:Friends\r\nX-MEMBER:mailto:cy@example.org\r\n",
     {{"Title", "Friends"}},
     0,
     "",
     1,
     {{"", "cy@example.org"}},
     "BEGIN:VGROUP\r\n",
     "END:VGROUP\r\n"},
    {"DistributionListItems",
     "X-DL:TRUE\r\nFN:Sales\r\nBEGIN:X-DL-ITEM\r\nNAME:Ann Lee\r\nEMAIL:ann@example.org bob@example.org\r\n"
     "END:X-DL-ITEM\r\nBEGIN:X-DL-ITEM\r\nEMAIL:cy@example.org\r\nEND:X-DL-ITEM\r\n",
     {{"Title", "Sales"}},
     0,
     "",
     1,
     {{"Ann Lee", "ann@example.org"}, {"bob@example.org", "bob@example.org"}, {"cy@example.org", "cy@example.org"}}},
};

// Carries only the parameter type; the test body itself sets up the engine job and the toolkit
// state for each row.
class VCardCards : public ::testing::TestWithParam<CardCase> {};

// Joins begin, text and end into one file's text and expects exactly one card from it, then
// compares everything that card yielded with the row.
TEST_P(VCardCards, FillsTheRecord) {
    const CardCase &c = GetParam();
    qp::test::EngineJob job;
    // The toolkit state is shared by the whole process, and parsing can change it (a charset mark
    // turns SourceIsUtf8 on), so each row starts from a reset state.
    resetToolkitState();
    auto cards = parseCardText(c.begin + c.text + c.end, job);
    // Stops the test here on a wrong count, because cards[0] is read next.
    ASSERT_EQ(cards.size(), 1u);
    const ParsedCard &card = cards[0];
    EXPECT_EQ(card.result, 0);
    EXPECT_EQ(card.fields, c.fields);
    // Only the number of dropped lines is compared; their text is printed when the number is
    // wrong.
    EXPECT_EQ(card.dropped.size(), static_cast<std::size_t>(c.dropped)) << ::testing::PrintToString(card.dropped);
    EXPECT_EQ(card.note, c.note);
    EXPECT_EQ(card.group, c.group);
    EXPECT_EQ(card.members, c.members);
    for (int type : card.memberTypes)
        EXPECT_EQ(type, RecipTo);
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique in the table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cards, VCardCards, ::testing::ValuesIn(kCards),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the ways a card can end: by its END line, by the end of the file and by the BEGIN of the
// next card.
TEST(VCardParser, CardsOfOneFileAreReadOneByOne) {
    qp::test::EngineJob job;
    resetToolkitState();
    auto cards = parseCardText("BEGIN:VCARD\r\nN:Lee;Ann\r\nNOTE:first note\r\nTEL:1\r\nEND:VCARD\r\n"
                               "BEGIN:VCARD\r\nN:Roe;Bob\r\nEND:VCARD\r\n"
                               "BEGIN:VCARD\r\nN:Cut;Off\r\n",
                               job);
    // The third card has no END line, yet it counts as a card.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].result, 0);
    EXPECT_EQ(cards[0].note, "first note");
    // The record and the note start afresh with each card.
    EXPECT_EQ(cards[1].fields, (Fields{{"FirstName", "Bob"}, {"LastName", "Roe"}}));
    EXPECT_EQ(cards[1].note, "");
    // A file that ends inside a card gives 1 with what was read.
    EXPECT_EQ(cards[2].result, 1);
    EXPECT_EQ(cards[2].field("LastName"), "Cut");

    // A card without its END line ends at the next card's BEGIN.
    auto unended = parseCardText("BEGIN:VCARD\r\nKIND:group\r\nMEMBER:mailto:a@x.org\r\n"
                                 "BEGIN:VCARD\r\nN:Roe;Bob\r\nEND:VCARD\r\n",
                                 job);
    ASSERT_EQ(unended.size(), 2u);
    // Ending at the next BEGIN is a normal end and gives 0, unlike the end of the file, which gave
    // 1 above.
    EXPECT_EQ(unended[0].result, 0);
    EXPECT_EQ(unended[0].group, 1);
    EXPECT_EQ(unended[0].members, (Members{{"", "a@x.org"}}));
    EXPECT_EQ(unended[1].result, 0);
    // The group flag of the unended card before must not carry over to this one.
    EXPECT_EQ(unended[1].group, 0);
    EXPECT_EQ(unended[1].fields, (Fields{{"FirstName", "Bob"}, {"LastName", "Roe"}}));

    // An empty file, or one without any card, leaves the flag alone.
    std::FILE *empty = fmemopen(const_cast<char *>("no card here\n"), 13, "rb");
    MessageRecord *record = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
    // Seven is neither 0 nor 1, the two values the flag takes for a card, so a write to it would
    // show.
    int group = 7;
    EXPECT_EQ(ParseVCard(record, empty, &group), 1);
    EXPECT_EQ(group, 7);
    std::fclose(empty);
    std::free(record);
}

// The contacts host keeps one view of the file for all its cards: the
// cards, and where the file stands after any of them, are those of calls
// that each get the file, across the view's block ends.
TEST(VCardParser, AViewKeptAcrossCardsReadsWhatCallsOnTheFileRead) {
    qp::test::EngineJob job;
    // These lines stand before the first BEGIN and must yield no card of their own.
    std::string text = "Subject: cards\r\n\r\n";
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        // True for 3, 10, 17 and so on up to 59, nine groups in all. Each ends only at the BEGIN
        // of the following card, so that line has been seen by one call and must still be there
        // for the next.
        if (i % 7 == 3) { // a group without its END line
            text += "BEGIN:VCARD\r\nKIND:group\r\nFN:List " + n + "\r\nMEMBER:mailto:m" + n + "@x.org\r\n";
            continue;
        }
        // The run of w differs in length from card to card (37 for card 1, 74 for card 2, 33 for
        // card 9), which shifts where the later lines fall in the file.
        text += "BEGIN:VCARD\r\nN:Lee" + n + ";Ann\r\nNOTE:note " + n + " folded\r\n  over" +
                std::string(static_cast<std::size_t>(i * 37 % 300), 'w') + "\r\n";
        // The soft break joins the two physical lines, and the encoded CR LF then becomes a line
        // break inside the street itself.
        if (i % 5 == 0)
            text += "ADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Stra=C3=9Fe " + n + "=\r\n=0D=0A2;City;;;\r\n";
        // A very long line that also ends in a bare line feed, where the other lines end in CR LF.
        if (i % 11 == 0)
            text += "X-LONG:" + std::string(2500, 'z') + "\n";
        text += "TEL;WORK:" + n + "\r\nEND:VCARD\r\n";
    }
    // The last card is cut off by the end of the file, so the comparison covers a result of 1 too.
    text += "BEGIN:VCARD\r\nN:Cut;Off\r\n";

    // Both passes start from the same reset state, so a setting changed by the first cannot
    // influence the second.
    resetToolkitState();
    const auto perCall = parseCardText(text, job);
    resetToolkitState();
    const auto kept = parseCardText(text, job, true, true);
    // Sixty cards from the loop and the cut one make 61.
    ASSERT_EQ(perCall.size(), 61u);
    // The loop below indexes both lists with one counter, so unequal lengths must stop the test.
    ASSERT_EQ(kept.size(), perCall.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].result, perCall[i].result);
        EXPECT_EQ(kept[i].group, perCall[i].group);
        EXPECT_EQ(kept[i].fields, perCall[i].fields);
        EXPECT_EQ(kept[i].note, perCall[i].note);
        EXPECT_EQ(kept[i].members, perCall[i].members);
        EXPECT_EQ(kept[i].dropped, perCall[i].dropped);
    }
    // Each turn of the loop added one card, so a card's index is its number in the text. These two
    // checks hold the result against known values, as two equally wrong passes would still agree
    // with each other.
    EXPECT_EQ(kept[7].fields.at("LastName"), "Lee7");
    EXPECT_EQ(kept[3].members, (Members{{"", "m3@x.org"}}));

    // Synced after some cards, the file stands where the calls leave it.
    for (const int cards : {1, 3, 4, 25}) {
        // Three cards (0 to 2) stop just before the first group. Four and 25 cards end with groups
        // 3 and 24, which have no END line, so there the file must stand where the next BEGIN can
        // still be read.
        SCOPED_TRACE(cards);
        std::unique_ptr<MessageRecord, FreeRecord> record(
            static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        // The settings hold a bare pointer into this buffer, so it has to outlive the calls below.
        std::vector<char> note(kContactNoteTextSize, '\0');
        toolkitState().settings.ContactNoteText = note.data();
        long ends[2] = {-1, -1};
        for (const bool useView : {false, true}) {
            // Each pass opens the text anew and so starts at offset 0; mode "rb" only reads, which
            // is why the const_cast does no harm.
            std::FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
            ASSERT_NE(file, nullptr);
            {
                // The inner block ends the view's life before ftell is called, so the position
                // measured is the one left once the view is gone.
                FileView view(file);
                for (int i = 0; i < cards; ++i) {
                    int group = -1;
                    EXPECT_EQ(useView ? ParseVCard(record.get(), view, &group) : ParseVCard(record.get(), file, &group),
                              0);
                    // One record serves all the cards, so it is cleared after each before the next
                    // is read into it.
                    com_Deallocate_All(record.get(), job.workDir().c_str());
                }
            }
            ends[useView ? 1 : 0] = std::ftell(file);
            std::fclose(file);
        }
        // Reset before the buffer goes out of scope at the end of this turn; otherwise the shared
        // settings would keep a dangling pointer.
        toolkitState().settings.ContactNoteText = nullptr;
        // ftell gives -1 on failure, and two failures would pass the equality check below.
        EXPECT_GT(ends[0], 0);
        EXPECT_EQ(ends[1], ends[0]);
    }
}

TEST(VCardParser, CodePages) {
    qp::test::EngineJob job;
    resetToolkitState();
    // Latin-1 lines become UTF-8, quoted-printable Latin-1 too.
    auto latin = parseCardText("BEGIN:VCARD\r\nN:M\xFCller;J\xF6rg\r\nNOTE;ENCODING=QUOTED-PRINTABLE:caf=E9\r\n"
                               "END:VCARD\r\n",
                               job, false);
    ASSERT_EQ(latin.size(), 1u);
    // The single byte FC becomes the pair C3 BC. In the note, =E9 is first decoded to the byte E9
    // and then converted to C3 A9.
    EXPECT_EQ(latin[0].field("LastName"), "M\xC3\xBCller");
    EXPECT_EQ(latin[0].field("FirstName"), "J\xC3\xB6rg");
    EXPECT_EQ(latin[0].note, "caf\xC3\xA9");
    // Shows that the setting is still off, so the check after the next parse can only succeed
    // through the charset mark.
    EXPECT_FALSE(toolkitState().settings.SourceIsUtf8);
    // A charset="utf-8" mark before a card turns UTF-8 on for good.
    auto marked = parseCardText("Content-Type: text/x-vcard; charset=\"utf-8\"\r\n\r\nBEGIN:VCARD\r\n"
                                "N:M\xC3\xBCller;J\r\nEND:VCARD\r\n",
                                job, false);
    ASSERT_EQ(marked.size(), 1u);
    // Read as Latin-1, the bytes C3 BC would have been converted once more, to C3 83 C2 BC.
    EXPECT_EQ(marked[0].field("LastName"), "M\xC3\xBCller");
    EXPECT_TRUE(toolkitState().settings.SourceIsUtf8);
    // The setting outlasts the parse, so it is reset here to keep it from later tests in the same
    // process.
    resetToolkitState();
}

// Overlong values are cut and surplus members left out, while the card as a whole still parses
// with result 0. The phone line follows the 70000-character note, so its check also shows that the
// rest of a cut line does not disturb the next one.
TEST(VCardParser, LongLinesAndManyMembersStayWithinTheirLimits) {
    qp::test::EngineJob job;
    resetToolkitState();
    std::string text = "BEGIN:VCARD\r\nKIND:group\r\nFN:" + std::string(3000, 'n') +
                       "\r\nNOTE:" + std::string(70000, 'x') + "\r\nTEL:" + std::string(600, '9') + "\r\n";
    // The count has to stay above kVCardMemberLimit; if that limit is raised past 5003, this loop
    // must grow with it.
    for (int i = 0; i < 5003; ++i)
        text += "MEMBER:mailto:m" + std::to_string(i) + "@example.org\r\n";
    text += "END:VCARD\r\n";
    auto cards = parseCardText(text, job);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].result, 0);
    EXPECT_EQ(cards[0].members.size(), static_cast<std::size_t>(kVCardMemberLimit));
    // The cuts differ by field: 3000 characters become 250 here, the note's 70000 become 1994 and
    // the phone's 600 become 511.
    EXPECT_EQ(cards[0].field("Title").size(), 250u);
    EXPECT_EQ(cards[0].note.size(), 1999u - 5u);
    EXPECT_EQ(cards[0].field("BusinessPhone").size(), 511u);
}

// A logical line handed back is given again as it was made, from where it
// began; handed back under another code-page setting it is made again from
// its physical text.
TEST(VCardLines, ALineHandedBackIsGivenAgainOrMadeAgainUnderOtherSettings) {
    qp::test::EngineJob job;
    // Declared before the view and the reader, so it is destroyed after them and the file stays
    // open as long as they exist.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), std::fclose);
    ASSERT_TRUE(file);
    // One logical line on two physical ones, with a soft break, a Latin-1 byte, an escaped line
    // break and a final semicolon, followed by a plain line.
    const std::string text = "NOTE;QUOTED-PRINTABLE:caf=\r\n\xE9 \\n x;\r\nTEL:1\r\n";
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.get()), text.size());
    // The reading has to begin at offset 0, and C requires a repositioning between writing to a
    // stream and reading from it.
    std::rewind(file.get());
    FileView view(file.get());
    VCardLineReader reader(view);
    // A local state, so the change of SourceIsUtf8 below does not touch the shared one.
    ToolkitState state;
    VCardLine line;
    // Only the made text varies with the settings. The raw text is the same each time: the soft
    // break is already joined, but the byte E9, the escape and the final semicolon are still in
    // it.
    const auto expect = [&](const std::string &made, long start) {
        EXPECT_EQ(line.text, made);
        EXPECT_EQ(line.raw, "NOTE;QUOTED-PRINTABLE:caf\xE9 \\n x;");
        EXPECT_TRUE(line.semicolonCut);
        EXPECT_EQ(line.start, start);
    };
    ASSERT_EQ(ReadVCardLine(state, reader, line), 0);
    // E9 has become C3 A9, the escape has become CR LF, and the final semicolon is gone from the
    // text, which semicolonCut records.
    expect("NOTE;QUOTED-PRINTABLE:caf\xC3\xA9 \r\n x", 0);
    // Nothing in the settings changes before the next read, so the same text must come back, with
    // its start still 0 and not the place where reading had stopped.
    reader.holdBack(line, false);
    ASSERT_EQ(ReadVCardLine(state, reader, line), 0);
    expect("NOTE;QUOTED-PRINTABLE:caf\xC3\xA9 \r\n x", 0);
    reader.holdBack(line, false);
    // Changed while the line is held back. Giving out the text as first made would show C3 A9;
    // made again from the raw text, the line keeps the single byte E9.
    state.settings.SourceIsUtf8 = true;
    ASSERT_EQ(ReadVCardLine(state, reader, line), 0);
    expect("NOTE;QUOTED-PRINTABLE:caf\xE9 \r\n x", 0);
    // A line handed back is given again once; the read after that moves on to the next line.
    ASSERT_EQ(ReadVCardLine(state, reader, line), 0);
    EXPECT_EQ(line.text, "TEL:1");
    // The start counts physical bytes, the soft break and line ends included: 28 bytes up to and
    // including the soft break and 9 for the rest of the note put TEL at 37.
    EXPECT_EQ(line.start, static_cast<long>(text.find("TEL")));
    // At the end of the file the result is 1 and the text is emptied, so nothing of the TEL line
    // remains in it.
    EXPECT_EQ(ReadVCardLine(state, reader, line), 1);
    EXPECT_TRUE(line.text.empty());
}

} // namespace
} // namespace qp::toolkit::test
