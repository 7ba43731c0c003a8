// The job tags of the job control file's side sections and the connector
// system numbers they select (`SystemTagList`), one ordered list per side
// section, and the legacy system numbers that older job files write in
// place of a tag.
//
// The rows are data, written once in system_tags.cpp in the order the
// console shows them; a side's position is the 1-based index of its row in
// its section's list, 0 meaning "not found".
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace qp::runner {

// The twelve side sections; the value is the section's data-type number,
// used in log lines and for the legacy numbers.
enum class SideSection : int {
    EmailFrom = 0,
    EmailTo,
    ABFrom,
    ABTo,
    CalFrom,
    CalTo,
    TaskFrom,
    TaskTo,
    FilesFrom,
    FilesTo,
    RulesFrom,
    RulesTo,
};
inline constexpr int kSideSectionCount = 12;

// The sections in reading order.
inline constexpr std::array<SideSection, kSideSectionCount> kSideSections = {
    SideSection::EmailFrom, SideSection::EmailTo, SideSection::ABFrom,    SideSection::ABTo,
    SideSection::CalFrom,   SideSection::CalTo,   SideSection::TaskFrom,  SideSection::TaskTo,
    SideSection::FilesFrom, SideSection::FilesTo, SideSection::RulesFrom, SideSection::RulesTo,
};

// "EmailFrom", "ABTo"... (the header is this name in square brackets).
std::string_view sideSectionName(SideSection section);

// System number of the rows that select no connector: the drive-file rows,
// which the file-sync program serves.
inline constexpr int kNoSystemNumber = -2;
// System number of the "UNLISTED" row (the console's "choose later" entry).
inline constexpr int kUnlistedSystemNumber = -1;

struct SystemTagRow {
    std::string_view tag;
    std::string_view displayText;
    int systemNumber = 0;
};

using SystemTagList = std::vector<SystemTagRow>;

// The list of a side section. The reference lives for the process.
const SystemTagList &systemTagList(SideSection section);

// Longest walk of a list when a tag is looked up.
inline constexpr std::size_t kMaxTagListWalk = 100;

// The 1-based position of the tag in the list, or 0. The walk starts at the
// first row and stops after kMaxTagListWalk rows or at a row with an empty
// tag; a row tag that begins with "MRO" is compared as "MRO"; tags compare
// with case.
int findTagPosition(const SystemTagList &list, std::string_view tag);

// The row at a 1-based position, or nullptr when there is none.
const SystemTagRow *tagRowAt(const SystemTagList &list, int position);

// The tag that a legacy system number stands for in a section ([EmailFrom]
// to [TaskTo] only). Empty when the number names no tag: 0 (in every
// section), a number beyond the section's table, a negative number, and
// every number in the drive-file and rules sections.
std::string_view legacyTag(SideSection section, int number);

} // namespace qp::runner
