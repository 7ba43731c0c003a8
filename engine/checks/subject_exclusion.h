// The skip-subjects list of /SKIPSUBS: subject prefixes whose items the
// readers pass over (com_ExcludeSubject).
//
// The list file has one prefix per line. An entry may hold "***": only the
// text before it is compared, so "Re: ***" skips every reply and "***"
// alone skips every item with a subject.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qp::engine {

// The most entries read from the file, and the longest line kept.
inline constexpr std::size_t kMaxSkipSubjects = 1000;
inline constexpr std::size_t kMaxSkipSubjectLine = 1023;

struct SkipSubjects {
    std::vector<std::string> entries; // in file order
};

// Empties the list and gives its memory back.
void freeSkipSubjects(SkipSubjects &list);

// Loads the list file at job start, replacing what the list held: each line
// without its line end and a leading UTF-8 byte-order mark, cut to 1,023
// bytes; lines shorter than 2 bytes are passed over; at most 1,000 entries.
// Logs "Loaded %d entries from skip subjects file %s", or "QP Info: Unable
// to open Exclude Subjects file '%s'" when the file cannot be opened (the
// list stays empty).
void loadSkipSubjects(SkipSubjects &list, const std::string &path);

// True when the subject begins, ignoring ASCII case, with an entry's text
// before its "***" (the whole entry when it has none). An empty subject or
// list never matches.
bool subjectExcluded(const SkipSubjects &list, std::string_view subject);

} // namespace qp::engine
