// Tests of the Database text as it is shown: the secrets it may carry are
// hidden, everything else stays as written.
#include <gtest/gtest.h>

#include <string>

#include "base/database_text.h"

namespace qp {
namespace {

TEST(DatabaseText, HidesTheSecretsAndKeepsTheRest) {
    struct Case {
        const char *text;
        const char *shown;
    } cases[] = {
        {"", ""},
        {"/home/ann/mail.trf", "/home/ann/mail.trf"},
        {"imap.example.org", "imap.example.org"},
        // A web calendar: URL, user and password.
        {"https://cal.example.org/ann.ics|ann|Zq7-secret", "https://cal.example.org/ann.ics|ann|*****"},
        {"https://cal.example.org/ann.ics|ann|", "https://cal.example.org/ann.ics|ann|"},
        {"https://cal.example.org/ann.ics|ann", "https://cal.example.org/ann.ics|ann"},
        {"a|b|c|d", "a|b|*****"},
        // A URL's user part: the password goes, the user and host stay.
        {"https://ann:Zq7-secret@cal.example.org/ann.ics", "https://ann:*****@cal.example.org/ann.ics"},
        {"https://ann:p@ss@cal.example.org:8443", "https://ann:*****@cal.example.org:8443"},
        {"https://ann@cal.example.org/x", "https://ann@cal.example.org/x"},
        {"https://cal.example.org:8443/a@b", "https://cal.example.org:8443/a@b"},
        {"webcal://ann:one@a.example/x|ann|two", "webcal://ann:*****@a.example/x|ann|*****"},
        {"https://ann:@cal.example.org/", "https://ann:@cal.example.org/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shownDatabaseText(c.text), c.shown) << c.text;
}

} // namespace
} // namespace qp
