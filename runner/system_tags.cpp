// The job tags as data: one master table in the console's order, each row
// with the sections whose lists hold it and the display texts that differ
// from one list to another. Each section's list is the master table
// filtered by that section, so a tag has the same system number in every
// list by construction.
#include "runner/system_tags.h"

#include <string_view>

namespace qp::runner {

namespace {

using Mask = unsigned;

// The section's enum value is the shift count, so EmailFrom (0) gives 1, ABTo (3) gives 8 and
// RulesTo (11) gives 2048. Each section gets a bit of its own, which lets a row's membership be a
// union of masks. The values must stay below the bit width of unsigned, or the shift is undefined.
constexpr Mask bit(SideSection section) { return Mask{1} << static_cast<int>(section); }

// These names exist so that table rows can be written as unions. The same masks serve two
// purposes: in a row's lists they say where the row appears, in an override they say where its
// text applies.
constexpr Mask kEmailFrom = bit(SideSection::EmailFrom);
constexpr Mask kEmailTo = bit(SideSection::EmailTo);
constexpr Mask kABFrom = bit(SideSection::ABFrom);
constexpr Mask kABTo = bit(SideSection::ABTo);
constexpr Mask kCalFrom = bit(SideSection::CalFrom);
constexpr Mask kCalTo = bit(SideSection::CalTo);
constexpr Mask kTaskFrom = bit(SideSection::TaskFrom);
constexpr Mask kTaskTo = bit(SideSection::TaskTo);
constexpr Mask kFilesFrom = bit(SideSection::FilesFrom);
constexpr Mask kFilesTo = bit(SideSection::FilesTo);
constexpr Mask kRulesFrom = bit(SideSection::RulesFrom);
constexpr Mask kRulesTo = bit(SideSection::RulesTo);
// The lists of the four connector data types, and their source lists.
constexpr Mask kAllEight = kEmailFrom | kEmailTo | kABFrom | kABTo | kCalFrom | kCalTo | kTaskFrom | kTaskTo;
// Rows with this mask can be read from but not written to: OST, for instance, is in EmailFrom and
// has no row in EmailTo, so looking it up there gives 0.
constexpr Mask kSources = kEmailFrom | kABFrom | kCalFrom | kTaskFrom;
constexpr Mask kEmail = kEmailFrom | kEmailTo;
// kAllEight does not include the drive-file lists, so a row that belongs in both must add this
// mask, as M365 and GOOGLE do.
constexpr Mask kFiles = kFilesFrom | kFilesTo;
// The rules lists are also outside kAllEight. Four rows carry this mask, so each rules list reads
// EWSO, GOOGLE, UNLISTED, FS, in positions 1 to 4.
constexpr Mask kRules = kRulesFrom | kRulesTo;

// A display text that one or more lists show instead of the row's own.
struct DisplayOverride {
    // Zero marks an unused override, since it shares no bit with any section. A bit for a list
    // that the row itself is not in has no effect, because the row is filtered out before its text
    // is chosen.
    Mask lists;
    std::string_view text;
};

// The order of the rows is part of the data. A row's position in a list is the number of rows up
// to it that carry that list's bit: FilesFrom holds M365, GOOGLE, GAPPSA, UNLISTED, ONEDRIVE,
// DRIVE, FS, so FS is at 7. A row inserted higher up moves the later positions in each list that
// it joins.
struct MasterRow {
    // It must not be empty, because findTagPosition ends its walk at an empty tag. Within one list
    // it should be unique, because the first match wins. Tags that begin with "MRO" count as equal
    // there, and each of the four is in a different target list.
    std::string_view tag;
    // Many tags can share one number (18 stands in most of the IMAP rows), so a number does not
    // lead back to a tag. Zero is an ordinary value here, used by CCARCHIVE and NAB; the special
    // values are the negative ones.
    int systemNumber;
    std::string_view displayText;
    Mask lists;
    // Both overrides default to an empty mask, so a row names only the ones it needs. PEGASUS is
    // the row that needs two, because its ABFrom and ABTo texts differ from each other as well as
    // from its own.
    DisplayOverride override1{};
    DisplayOverride override2{};
};

// Not every row of a drive-file list carries this value: M365, GOOGLE and GAPPSA keep 40, 42 and
// 42 there too, since a row has one number for all its lists.
constexpr int kNone = kNoSystemNumber;

// clang-format off
constexpr MasterRow kMasterTable[] = {
    {"EWSO",       40, "Microsoft 365",                  kAllEight | kRules},
    {"M365",       40, "Microsoft 365",                  kAllEight | kFiles, {kFiles, "Microsoft 365 OneDrive"}},
    {"GRF",        53, "Microsoft 365 (via Graph API)",  kAllEight},
    {"EWSS",       40, "Exchange Server (2010-2019)",     kAllEight},
    {"OUTLOOKES",   6, "Exchange Server (2003-2007)",     kSources},
    {"OUTLOOK",     6, "Outlook PST",                    kAllEight},
    {"OST",        32, "OST/PST (no Outlook Client)",    kSources},
    {"MSG",        24, "Outlook MSG",                    kAllEight},
    {"OE",         16, "Outlook Express/Windows Mail",   kSources},
    {"EWSR",       40, "Rackspace",                      kAllEight},
    {"GOOGLE",     42, "Gmail Single User",              kAllEight | kFiles | kRules, {kFiles, "Google Drive"}},
    {"GAPPSA",     42, "G Suite (service acct)",         kAllEight | kFiles, {kFiles, "Google Drive"}},
    {"GIMAP",      18, "Gmail IMAP (single user)",       kEmail},
    {"GIMAPSA",    18, "Gmail IMAP (service acct)",      kEmail},
    {"GLA",        44, "Google Archive",                 kSources},
    {"GVAULT",     42, "Google Vault",                   kEmailFrom},
    {"NOTES",       5, "Notes/Domino",                   kAllEight},
    {"NOTESC",      5, "SmartCloud Notes",               kSources},
    {"GROUPWISE",   8, "GroupWise (OAPI)",               kAllEight, {kEmailTo, "GroupWise (via OAPI)"}},
    {"GROUPWISEA",  8, "GroupWise Archive",              kEmailFrom},
    {"IMAP25",     18, "GroupWise (IMAP)",               kEmail, {kEmailTo, "GroupWise (via IMAP)"}},
    {"GWS",        52, "GroupWise Web Services",         kAllEight},
    {"EWSAMZ",     49, "Amazon WorkMail",                kAllEight},
    {"CCARCHIVE",   0, "cc:Mail Archive",                kEmailFrom},
    {"COMG",       18, "Communigate IMAP",               kSources, {kEmailFrom, "Communigate Pro"}},
    {"IMAP4",      18, "Courier",                        kEmail},
    {"IMAP5",      18, "Cyrus",                          kEmail},
    {"EML",        11, "EML",                            kEmail},
    {"EUDORA",      3, "Eudora",                         kEmail | kABFrom | kABTo, {kABFrom | kABTo, "Eudora 3.0+"}},
    {"EINATIVE",   10, "ExpressIT Native",               kEmailFrom},
    {"IMAP6",      18, "First Class",                    kEmailFrom},
    {"IMAP8",      18, "IMAP Server (Generic)",          kEmail, {kEmailTo, "IceWarp"}},
    {"IMAP9",      18, "IceWarp",                        kEmail, {kEmailTo, "Incredimail"}},
    {"IMAP10",     18, "Incredimail",                    kEmail, {kEmailTo, "Ipswitch IMail"}},
    {"IMAP11",     18, "Ipswitch IMail",                 kEmail, {kEmailTo, "Kerio"}},
    {"IMAP12",     18, "Kerio (IMAP)",                   kEmail, {kEmailTo, "MailEnable"}},
    {"EMLK",       11, "Kerio",                          kSources, {kEmailFrom, "Kerio (Direct)"}},
    {"IMAP13",     18, "MailEnable",                     kEmail, {kEmailTo, "Mdaemon"}},
    {"MBOX",       37, "MBOX",                           kEmail},
    {"IMAP14",     18, "Mdaemon",                        kEmail, {kEmailTo, "Mirapoint"}},
    {"IMAP15",     18, "Mirapoint",                      kEmail, {kEmailTo, "Oracle Beehive"}},
    {"GWXML",      38, "Netmail XML Archive",            kAllEight},
    {"IMAP16",     18, "Oracle Beehive",                 kEmail, {kEmailTo, "PostFix"}},
    {"PEGASUS",     4, "Pegasus",                        kEmail | kABFrom | kABTo, {kABFrom, "Pegasus 2+"}, {kABTo, "Pegasus 2.0+"}},
    {"POP1",       28, "POP Server (Generic)",           kEmailFrom},
    {"IMAP17",     18, "PostFix",                        kEmail, {kEmailTo, "Qmail"}},
    {"IMAP18",     18, "Qmail",                          kEmail, {kEmailTo, "Scalix"}},
    {"SCLX",       18, "Scalix IMAP",                    kSources, {kEmailFrom, "Scalix"}},
    {"IMAP20",     18, "SendMail",                       kEmail, {kEmailTo, "Sun/Oracle JES/iPlanet/One"}},
    {"IMAP21",     18, "Sun/Oracle JES/iPlanet/One",     kEmailFrom},
    {"NETSCAPE",    2, "Thunderbird/Netscape",           kEmail | kABFrom},
    {"XML",        33, "XML (Bloomberg)",                kEmailFrom},
    {"YAHOO",      18, "Yahoo Mail (via IMAP)",          kEmail},
    {"YAHOOP",     28, "Yahoo Mail (via POP)",           kEmailFrom},
    {"IMAP23",     18, "Zarafa",                         kEmail, {kEmailTo, "Zimbra (IMAP)"}},
    {"IMAP26",     18, "Zimbra (IMAP)",                  kEmailFrom},
    {"ZIMBRA",     47, "Zimbra",                         kAllEight, {kEmail, "Zimbra (API)"}},
    {"TF",         22, "Transport File",                 kAllEight},
    {"DUMMY",      39, "Test System",                    kSources},
    {"UNLISTED",   kUnlistedSystemNumber, "Select for more information...", kAllEight | kFiles | kRules},
    {"IMAP3",      18, "CommuniGate Pro",                kEmailTo},
    {"IMAP7",      18, "IMAP Server (Generic)",          kEmailTo},
    {"PDF",        23, "PDF Text",                       kEmailTo},
    {"BMP",        27, "BMP",                            kEmailTo},
    {"JPEG",       25, "JPEG",                           kEmailTo},
    {"GPDF",       31, "PDF Graphic",                    kEmailTo},
    {"TIFF",       26, "TIFF",                           kEmailTo},
    {"IMAP19",     18, "SendMail",                       kEmailTo},
    {"GENERIC",    17, "Text (generic)",                 kEmailTo},
    {"HTML",       12, "Web (HTML)",                     kEmailTo},
    {"IMAP22",     18, "Zarafa",                         kEmailTo},
    {"MRO14",      43, "Migration Report Only",          kEmailTo},
    {"WAB",        17, "Outlook Express WAB",            kABFrom},
    {"NAB",         0, "GroupWise NAB",                  kABFrom | kABTo},
    {"LDIF",        2, "LDIF",                           kABFrom | kABTo},
    {"VCARD",      17, "Vcard/VCF",                      kABFrom | kABTo},
    {"CALDAV",     48, "CalDAV Server",                  kABFrom | kABTo | kCalFrom | kCalTo | kTaskFrom | kTaskTo,
                                                         {kABFrom | kABTo, "CardDAV Server"}},
    {"WC",         18, "Mdaemon/WorldClient",            kABFrom | kABTo | kCalFrom | kCalTo | kTaskFrom},
    {"MRO11",      43, "Migration Report Only",          kABTo},
    {"GWIMP",      18, "GroupWise (IMAP)",               kCalFrom},
    {"VCSG",       16, "GoDaddy",                        kCalFrom},
    {"VCS",        16, "vCalendar VCS/ICS",              kCalFrom | kCalTo | kTaskFrom | kTaskTo,
                                                         {kTaskFrom | kTaskTo, "VCS/ICS"}},
    {"MRO7",       43, "Migration Report Only",          kCalTo},
    {"MRO3",       43, "Migration Report Only",          kTaskTo},
    {"ONEDRIVE",   kNone, "Microsoft 365 OneDrive",      kFiles},
    {"DRIVE",      kNone, "Google Drive",                kFiles},
    {"FS",         kNone, "Local Drive",                 kFiles | kRules},
    // An email target for system 48, which no other email row names: the
    // end-to-end jobs reach the recording test writer through it. Last, so
    // no other tag's position moves.
    {"TESTREC",    48, "Test Recorder",                  kEmailTo},
};

// Legacy system numbers 1 to 16 of the sections [EmailFrom] to [TaskTo]; an
// empty entry names no tag.
constexpr int kLegacyNumbers = 16;
// The first index is the section's enum value, so the rows must stay in enum order; the second is
// the legacy number minus one. The same number can differ between the two directions: 4 is VCS in
// CalFrom but GROUPWISE in CalTo. Several numbers may also give one tag, as 2 and 3 both give
// NOTES in EmailTo. Rows with fewer than 16 entries are filled up with empty views.
constexpr std::string_view kLegacyTags[8][kLegacyNumbers] = {
    {"OUTLOOK", "NOTES", "NETSCAPE", "EUDORA", "PEGASUS", "EML", "GROUPWISE", "OE", "CCARCHIVE", "IMAP", "TF",
     "MSG", "POP", "MBOX", "OST", "EINATIVE"},
    {"OUTLOOK", "NOTES", "NOTES", "NETSCAPE", "EUDORA", "PEGASUS", "EML", "GROUPWISE", "HTML", "GENERIC", "IMAP",
     "OE", "TF", "MSG", "PDF", "MBOX"},
    {"OUTLOOK", "CSV", "LDIF", "NOTES", "EUDORA", "PEGASUS", "GROUPWISE", "NAB", "NETSCAPE", "OE", "VCARD", "TF",
     "WC", "OST"},
    {"OUTLOOK", "CSV", "LDIF", "NOTES", "NOTES", "EUDORA", "PEGASUS", "NAB", "GROUPWISE", "TF"},
    {"OUTLOOK", "NOTES", "GROUPWISE", "VCS", "TF", "WC", "OST"},
    {"OUTLOOK", "NOTES", "NOTES", "GROUPWISE", "VCS", "TF"},
    {"OUTLOOK", "NOTES", "GROUPWISE", "TF", "WC", "OST", "VCS"},
    {"OUTLOOK", "NOTES", "NOTES", "GROUPWISE", "TF", "VCS"},
};
// clang-format on

std::string_view displayTextIn(const MasterRow &row, Mask list) {
    // The list argument is a single section's bit, so this asks whether the override covers that
    // section. GOOGLE becomes "Google Drive" in FilesTo but keeps "Gmail Single User" in RulesTo.
    // If both overrides covered a section, this first one would win.
    if (row.override1.lists & list)
        return row.override1.text;
    // PEGASUS in ABTo gets past the first override, which covers only ABFrom, and takes "Pegasus
    // 2.0+" here.
    if (row.override2.lists & list)
        return row.override2.text;
    return row.displayText;
}

// Goes through the whole master table once per section and appends the matching rows, so each list
// keeps the table's order. The rows copy only views; the characters are string literals, which
// last as long as the process.
std::vector<SystemTagList> buildLists() {
    // All twelve lists exist, empty, before the loop, so each section can be stored under its enum
    // value whatever order kSideSections has.
    std::vector<SystemTagList> lists(kSideSectionCount);
    for (SideSection section : kSideSections) {
        // The same single bit decides whether a row belongs and which text it shows, so the two
        // cannot disagree.
        Mask list = bit(section);
        for (const MasterRow &row : kMasterTable)
            if (row.lists & list)
                lists[static_cast<int>(section)].push_back({row.tag, displayTextIn(row, list), row.systemNumber});
    }
    return lists;
}

} // namespace

// The names are picked by enum value and must follow the enum's order. A new section needs its
// name here as well: the array is sized by kSideSectionCount, and a missing entry would compile as
// an empty name.
std::string_view sideSectionName(SideSection section) {
    static constexpr std::string_view names[kSideSectionCount] = {"EmailFrom", "EmailTo", "ABFrom",    "ABTo",
                                                                  "CalFrom",   "CalTo",   "TaskFrom",  "TaskTo",
                                                                  "FilesFrom", "FilesTo", "RulesFrom", "RulesTo"};
    return names[static_cast<int>(section)];
}

const SystemTagList &systemTagList(SideSection section) {
    // The lists are built on the first call. C++ guarantees that a local static is initialised
    // once even when threads race to it, and the lists are const afterwards, so pointers from
    // tagRowAt into them stay valid.
    static const std::vector<SystemTagList> lists = buildLists();
    // The index is not checked, so the section must be one of the twelve enumerators.
    return lists[static_cast<int>(section)];
}

int findTagPosition(const SystemTagList &list, std::string_view tag) {
    // The master table has fewer than 100 rows, so the walk limit cuts none of its lists. In a
    // longer list, tagRowAt would still reach the rows beyond the limit, but a lookup by tag would
    // not.
    for (std::size_t i = 0; i < list.size() && i < kMaxTagListWalk; ++i) {
        std::string_view rowTag = list[i].tag;
        // Stopping here also means that an empty search tag, such as legacyTag returns for an
        // unknown number, matches nothing and gives 0.
        if (rowTag.empty())
            break;
        // Only the row's tag is shortened, not the one searched for: "MRO" finds the row MRO14 in
        // EmailTo, while "MRO14" finds nothing. Tags shorter than three characters, such as OE,
        // are fine, because substr stops at the end of the text.
        if (rowTag.substr(0, 3) == "MRO")
            rowTag = "MRO";
        if (rowTag == tag)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

const SystemTagRow *tagRowAt(const SystemTagList &list, int position) {
    // The lower bound is what catches 0, the "not found" result of findTagPosition. The size test
    // alone would let it through, and the index below would wrap round to a huge value.
    if (position < 1 || static_cast<std::size_t>(position) > list.size())
        return nullptr;
    return &list[static_cast<std::size_t>(position) - 1];
}

std::string_view legacyTag(SideSection section, int number) {
    int index = static_cast<int>(section);
    // Both indexes are checked before the table is touched. The table has eight rows, so FilesFrom
    // (8) and the sections after it return an empty view here.
    if (index >= static_cast<int>(std::size(kLegacyTags)) || number < 1 || number > kLegacyNumbers)
        return {};
    // A number within range can still give an empty view: ABFrom has 14 entries, so 15 and 16 name
    // no tag.
    return kLegacyTags[index][number - 1];
}

} // namespace qp::runner
