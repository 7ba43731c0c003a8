// com_NameConvert: display names split into names and turned into
// addresses by conversion patterns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qp/com_translate.h"
#include "qp/message_record.h"

namespace {

using qp::record::setText;
using qp::record::text;

// The three output texts as strings, copied so that they outlive the buffers local to convert().
struct Converted {
    std::string first, last, address;
};

// Runs one conversion that must return 0. The buffers start with placeholder texts, so a result
// still reading "(last)" shows that the call never wrote that buffer, while "" shows that it wrote
// an empty text.
Converted convert(const std::string &display, const std::string &pattern, MessageRecord *record = nullptr) {
    char first[QP_NAME_BUFFER] = "(first)", last[QP_NAME_BUFFER] = "(last)", address[QP_NAME_BUFFER] = "(address)";
    EXPECT_EQ(com_NameConvert(display.c_str(), pattern.c_str(), first, last, address, record), 0);
    return {first, last, address};
}

// Each row gives a display name and a pattern. The first and last name are checked along with the
// address, since they come from splitting the display name and appear even when the pattern
// doesn't use them.
TEST(NameConvert, Patterns) {
    struct Case {
        const char *name, *display, *pattern, *first, *last, *address;
    };
    // Characters outside a known code are copied as they stand. For "John Public", "/fn_/mi_/ln"
    // gives John, "_", an empty initial, "_" and Public, so "John__Public"; with /NN in front, the
    // "_" after the empty initial is dropped and "John_Public" remains.
    const Case cases[] = {
        {"first dot last", "John Q Public", "/fn./ln@example.com", "John", "Public", "John.Public@example.com"},
        {"codes in any case, last name first", "Public, John", "/FN./Ln@example.com", "John", "Public",
         "John.Public@example.com"},
        {"comma form with middle", "Public, John Q", "/fn /mn /ln", "John", "Public", "John Q Public"},
        {"rest of the name is the last name", "Jean Paul Sartre Jr", "/ln", "Jean", "Sartre Jr", "Sartre Jr"},
        {"one word", "Madonna", "/fn|/ln", "Madonna", "", "Madonna|"},
        {"/NN drops the character after an empty middle", "John Public", "/NN/fn_/mi_/ln", "John", "Public",
         "John_Public"},
        {"/NN keeps it after a middle initial", "John Q Public", "/NN/fn_/mi_/ln", "John", "Public", "John_Q_Public"},
        {"without /NN", "John Public", "/fn_/mi_/ln", "John", "Public", "John__Public"},
        {"initials", "John Q Public", "/fi/mi/li", "John", "Public", "JQP"},
        {"first double dot reduced", "John Public", "/fn./mn./ln", "John", "Public", "John.Public"},
        {"post office", "John Public at PO1", "/fn.//po", "John", "Public", "John./PO1"},
        {"upper-case AT", "John Public AT PO1", "/po-/ln", "John", "Public", "PO1-Public"},
        {"hyphens after the first word", "Mary-Ann Smith-Jones", "/hp", "Mary-Ann", "Smith-Jones", "Smith.Jones"},
        {"whole display name", "John Public at PO1", "/cn", "John", "Public", "John Public at PO1"},
        {"/DD cuts the first name", "Jean-Luc Picard", "/dd/fn.x", "Jean-Luc", "Picard", "Jean.x"},
        {"/DD only for later codes", "Jean-Luc Picard", "/fn/dd/fn", "Jean-Luc", "Picard", "Jean-LucJean"},
        {"unknown code stays", "John Public", "/XY/fn", "John", "Public", "/XYJohn"},
        {"trailing slash", "John Public", "/fn/", "John", "Public", "John/"},
        {"slash and one character", "John Public", "/fn/l", "John", "Public", "John/l"},
        {"upper then lower", "John Public", "/UC/fn/LC", "John", "Public", "john"},
        {"upper", "John Public", "/uc/fn.x", "John", "Public", "JOHN.X"},
        {"codes that add nothing", "John Public", "/NQ/CM/fn", "John", "Public", "John"},
        {"/NQ alone", "John Q Public", "/nq", "John", "Public", "John Q Public"},
        {"empty pattern", "John Q Public", "", "John", "Public", "John Q Public"},
        {"/DN", "John Q Public", "/DN", "(first)", "(last)", "John Q Public"},
        {"an address already", "john . smith@example.com at PO1", "/fn.x", "", "(last)", "john.smith@example.com"},
    };
    // The rows share the same checks, so the trace is what names the row in a failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Converted out = convert(c.display, c.pattern);
        EXPECT_EQ(out.first, c.first);
        EXPECT_EQ(out.last, c.last);
        EXPECT_EQ(out.address, c.address);
    }
}

// The same conversion with a record passed in, which also receives the parts of the name, the
// address and a nickname.
TEST(NameConvert, FillsTheRecord) {
    struct Case {
        const char *name, *display, *pattern;
        const char *first, *middle, *last, *email, *nick;
    };
    // The nickname is the display name without blanks and punctuation, cut to 10 characters: "John
    // Q Public" becomes "JohnQPublic" and then "JohnQPubli". In the /DD row the address keeps
    // "Jean-Luc", because /fn comes before /dd, while the record gets the shortened "Jean".
    const Case cases[] = {
        {"three names", "John Q Public", "/fn/ln", "John", "Q", "Public", "JohnPublic", "JohnQPubli"},
        {"/DD cut", "Jean-Luc Picard", "/fn/dd", "Jean", "", "Picard", "Jean-Luc", "JeanLucPic"},
        {"an address", "ann@example.com", "/fn", "", "", "", "ann@example.com", "annexample"},
        {"trailing blanks of the last name", "Ann B Lee  ", "/ln", "Ann", "B", "Lee", "Lee", "AnnBLee"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_unique<MessageRecord>();
        // Old values show that an empty first or middle name is really stored: the address row
        // must end with both fields empty, not with "old".
        setText(record->Fields.FirstName, "old");
        setText(record->Fields.MiddleName, "old");
        convert(c.display, c.pattern, record.get());
        const ItemFields &f = record->Fields;
        EXPECT_EQ(text(f.FirstName), c.first);
        EXPECT_EQ(text(f.MiddleName), c.middle);
        EXPECT_EQ(text(f.LastName), c.last);
        EXPECT_EQ(text(f.EmailAddress), c.email);
        EXPECT_EQ(text(f.NickName), c.nick);
    }
}

// A record that already has an address isn't converted when the pattern contains "@". The call
// still returns 0, but it empties the first name and leaves the last name and the address buffer
// untouched.
TEST(NameConvert, ContactKeepsItsAddress) {
    auto record = std::make_unique<MessageRecord>();
    setText(record->Fields.EmailAddress, "kept@example.com");
    Converted out = convert("John Public", "/fn.ln@example.com", record.get());
    EXPECT_EQ(out.first, "");
    EXPECT_EQ(out.last, "(last)");
    EXPECT_EQ(out.address, "(address)");
    EXPECT_EQ(text(record->Fields.EmailAddress), "kept@example.com");
    EXPECT_EQ(text(record->Fields.FirstName), "");

    // The kept address doesn't stop this pattern and is overwritten. "ln" has no slash before it
    // here, so it is plain text and the result is "John.ln".
    convert("John Public", "/fn.ln", record.get());
    EXPECT_EQ(text(record->Fields.EmailAddress), "John.ln") << "a pattern without @ converts anyway";
}

// A caller may pass one buffer for both names. It ends up holding the last name, and /fn must
// still put "John" into the address.
TEST(NameConvert, OneBufferForFirstAndLastName) {
    char names[QP_NAME_BUFFER], address[QP_NAME_BUFFER];
    com_NameConvert("Public, John", "/fn", names, names, address, nullptr);
    EXPECT_STREQ(names, "Public");
    EXPECT_STREQ(address, "John");
}

// The display name has 1401 characters and its blank comes after the 700th. Only 510 characters
// reach the first name, so no second word is left for the last name, and the address stops at 511
// although /cn is asked for twice.
TEST(NameConvert, LongNamesStayWithinTheBuffers) {
    std::string display = std::string(700, 'a') + " " + std::string(700, 'b');
    Converted out = convert(display, "/cn/cn");
    EXPECT_EQ(out.first.size(), 510u);
    EXPECT_EQ(out.last, "");
    EXPECT_EQ(out.address.size(), 511u);
}

} // namespace
