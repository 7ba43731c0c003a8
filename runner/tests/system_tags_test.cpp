// The job tag lists: rows of each side section's list with their system
// numbers and display texts, the lookup rules, and the legacy numbers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runner/system_tags.h"

namespace qp::runner {
namespace {

using S = SideSection;

// Number and display text belong to the pair of section and tag, not to the tag alone: IMAP8 reads
// "IMAP Server (Generic)" in EmailFrom but "IceWarp" in EmailTo, and NETSCAPE is in ABFrom but not
// in ABTo.
TEST(SystemTags, ListsHoldTheirRows) {
    struct Case {
        SideSection section;
        const char *tag;
        int systemNumber;        // when listed
        const char *displayText; // nullptr: the list does not hold the tag
    };
    const Case cases[] = {
        {S::EmailFrom, "EWSO", 40, "Microsoft 365"},
        {S::RulesTo, "EWSO", 40, "Microsoft 365"},
        {S::FilesFrom, "EWSO", 0, nullptr},
        {S::TaskTo, "M365", 40, "Microsoft 365"},
        {S::FilesTo, "M365", 40, "Microsoft 365 OneDrive"},
        {S::ABTo, "GRF", 53, "Microsoft 365 (via Graph API)"},
        {S::CalFrom, "OUTLOOKES", 6, "Exchange Server (2003-2007)"},
        {S::CalTo, "OUTLOOKES", 0, nullptr},
        {S::TaskFrom, "OST", 32, "OST/PST (no Outlook Client)"},
        {S::FilesFrom, "GOOGLE", 42, "Google Drive"},
        {S::RulesFrom, "GOOGLE", 42, "Gmail Single User"},
        {S::FilesTo, "GAPPSA", 42, "Google Drive"},
        {S::RulesTo, "GAPPSA", 0, nullptr},
        {S::EmailTo, "GIMAPSA", 18, "Gmail IMAP (service acct)"},
        {S::EmailTo, "GVAULT", 0, nullptr},
        {S::EmailTo, "GROUPWISE", 8, "GroupWise (via OAPI)"},
        {S::CalTo, "GROUPWISE", 8, "GroupWise (OAPI)"},
        {S::EmailTo, "IMAP25", 18, "GroupWise (via IMAP)"},
        {S::EmailFrom, "CCARCHIVE", 0, "cc:Mail Archive"},
        {S::EmailFrom, "COMG", 18, "Communigate Pro"},
        {S::ABFrom, "COMG", 18, "Communigate IMAP"},
        {S::ABTo, "EUDORA", 3, "Eudora 3.0+"},
        {S::EmailFrom, "IMAP8", 18, "IMAP Server (Generic)"},
        {S::EmailTo, "IMAP8", 18, "IceWarp"},
        {S::EmailTo, "IMAP7", 18, "IMAP Server (Generic)"},
        {S::EmailFrom, "IMAP7", 0, nullptr},
        {S::EmailFrom, "EMLK", 11, "Kerio (Direct)"},
        {S::TaskFrom, "EMLK", 11, "Kerio"},
        {S::ABFrom, "PEGASUS", 4, "Pegasus 2+"},
        {S::ABTo, "PEGASUS", 4, "Pegasus 2.0+"},
        {S::EmailFrom, "SCLX", 18, "Scalix"},
        {S::CalFrom, "SCLX", 18, "Scalix IMAP"},
        {S::ABFrom, "NETSCAPE", 2, "Thunderbird/Netscape"},
        {S::ABTo, "NETSCAPE", 0, nullptr},
        {S::EmailTo, "ZIMBRA", 47, "Zimbra (API)"},
        {S::TaskTo, "ZIMBRA", 47, "Zimbra"},
        {S::TaskTo, "TF", 22, "Transport File"},
        {S::RulesFrom, "TF", 0, nullptr},
        {S::CalFrom, "DUMMY", 39, "Test System"},
        {S::FilesTo, "UNLISTED", kUnlistedSystemNumber, "Select for more information..."},
        {S::EmailTo, "MRO14", 43, "Migration Report Only"},
        {S::ABFrom, "NAB", 0, "GroupWise NAB"},
        {S::ABFrom, "CALDAV", 48, "CardDAV Server"},
        {S::TaskTo, "CALDAV", 48, "CalDAV Server"},
        {S::TaskFrom, "WC", 18, "Mdaemon/WorldClient"},
        {S::TaskTo, "WC", 0, nullptr},
        {S::CalFrom, "GWIMP", 18, "GroupWise (IMAP)"},
        {S::CalFrom, "VCS", 16, "vCalendar VCS/ICS"},
        {S::TaskTo, "VCS", 16, "VCS/ICS"},
        {S::FilesFrom, "ONEDRIVE", kNoSystemNumber, "Microsoft 365 OneDrive"},
        {S::RulesTo, "FS", kNoSystemNumber, "Local Drive"},
        {S::RulesTo, "DRIVE", 0, nullptr},
    };
    for (const Case &c : cases) {
        const SystemTagList &list = systemTagList(c.section);
        std::string where = std::string(sideSectionName(c.section)) + " " + c.tag;
        // The rows are compared directly, not through findTagPosition, because that lookup has a
        // rule of its own for MRO rows and returns 0 for "MRO14", which this table expects to be
        // listed.
        const SystemTagRow *found = nullptr;
        for (const SystemTagRow &row : list)
            if (row.tag == c.tag)
                found = &row;
        // Absence is marked by the missing display text, since 0 is also the system number of
        // listed rows such as CCARCHIVE and NAB. The number of an absent row is not compared.
        if (!c.displayText) {
            EXPECT_EQ(found, nullptr) << where;
            continue;
        }
        // A fatal check, because the next two lines read through the pointer; a missing row
        // therefore ends the test and leaves the later cases unchecked.
        ASSERT_NE(found, nullptr) << where;
        EXPECT_EQ(found->systemNumber, c.systemNumber) << where;
        EXPECT_EQ(found->displayText, c.displayText) << where;
    }
}

TEST(SystemTags, EveryRowIsReachableAndEveryTagListedOnce) {
    for (SideSection section : kSideSections) {
        const SystemTagList &list = systemTagList(section);
        // A list may hold exactly kMaxTagListWalk rows but not one more. Whoever adds a row has to
        // keep within this bound or raise it.
        EXPECT_LE(list.size(), kMaxTagListWalk) << sideSectionName(section);
        std::set<std::string_view> tags;
        for (const SystemTagRow &row : list) {
            EXPECT_FALSE(row.tag.empty());
            // The set's insert reports false for a tag it already holds, so a repeated tag is
            // named together with its section. The set is new for each section, as the same tag
            // may stand in several lists.
            EXPECT_TRUE(tags.insert(row.tag).second) << sideSectionName(section) << " " << row.tag;
        }
    }
    // Position 0 means not found, so the check asks for more than 0. The loop stops after the
    // first eight sections because not every list has a TF row: the table of the first test
    // expects none in RulesFrom.
    for (int i = 0; i < 8; ++i)
        EXPECT_GT(findTagPosition(systemTagList(kSideSections[i]), "TF"), 0) << i;
}

// Positions count from 1 and 0 stands for not found, so the result of findTagPosition can go
// straight to tagRowAt, which answers 0 with a null pointer.
TEST(SystemTags, LookupRules) {
    const SystemTagList &emailTo = systemTagList(S::EmailTo);
    // The short tag "MRO" leads to the row whose full tag is "MRO14". The full tag itself finds
    // nothing, so a caller has to look up the short form.
    const SystemTagRow *mro = tagRowAt(emailTo, findTagPosition(emailTo, "MRO"));
    ASSERT_NE(mro, nullptr);
    EXPECT_EQ(mro->tag, "MRO14");
    EXPECT_EQ(findTagPosition(emailTo, "MRO14"), 0) << "a row beginning with MRO compares as MRO";
    EXPECT_EQ(findTagPosition(emailTo, "mro"), 0) << "tags compare with case";
    EXPECT_EQ(findTagPosition(emailTo, "ewso"), 0);
    EXPECT_EQ(findTagPosition(emailTo, ""), 0);
    EXPECT_EQ(findTagPosition(emailTo, "EWSO"), 1);
    EXPECT_EQ(tagRowAt(emailTo, 0), nullptr);
    // Since positions start at 1, the list's size is still a valid position, and size plus 1 is
    // the first one past the end.
    EXPECT_EQ(tagRowAt(emailTo, static_cast<int>(emailTo.size()) + 1), nullptr);
}

// Each section numbers its tags for itself, from 1: VCS is 7 in TaskFrom but 6 in TaskTo.
// Reordering or inserting tags would change what a stored number means.
TEST(SystemTags, LegacyNumbers) {
    struct Case {
        SideSection section;
        int number;
        const char *tag;
    };
    // Several pairs of cases stand on the edge of a list, such as 16 and 17 in EmailFrom or 14 and
    // 15 in ABFrom: the last number gives a tag, the next one an empty text. Zero and negative
    // numbers give an empty text too, and FilesFrom and RulesTo have no tag even for 1.
    const Case cases[] = {
        {S::EmailFrom, 1, "OUTLOOK"}, {S::EmailFrom, 10, "IMAP"},
        {S::EmailFrom, 11, "TF"},     {S::EmailFrom, 16, "EINATIVE"},
        {S::EmailFrom, 17, ""},       {S::EmailFrom, 0, ""},
        {S::EmailFrom, -3, ""},       {S::EmailTo, 3, "NOTES"},
        {S::EmailTo, 16, "MBOX"},     {S::ABFrom, 2, "CSV"},
        {S::ABFrom, 14, "OST"},       {S::ABFrom, 15, ""},
        {S::ABTo, 10, "TF"},          {S::ABTo, 11, ""},
        {S::CalFrom, 0, ""},          {S::CalFrom, 7, "OST"},
        {S::CalTo, 6, "TF"},          {S::TaskFrom, 7, "VCS"},
        {S::TaskTo, 6, "VCS"},        {S::TaskTo, 7, ""},
        {S::FilesFrom, 1, ""},        {S::RulesTo, 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(legacyTag(c.section, c.number), c.tag) << sideSectionName(c.section) << " " << c.number;
}

} // namespace
} // namespace qp::runner
