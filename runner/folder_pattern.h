// Folder names in the job control file's folder sections and how they
// match the engine's folder paths. Entries are written with "/" between
// levels ("//" for a "/" inside a name); the engine names folders with "^"
// between levels (Inbox^Projects). Every comparison ignores ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace qp::runner {

// `SlashToCaret`: brings an entry to the engine's form in place: each
// single "/" becomes "^" and each "//" becomes "/".
void SlashToCaret(std::string &text);

// `FolderPatternMatch`: whether the folder path matches the pattern (an
// entry in the "^" form). After an exact match is ruled out, any "/" left
// in the pattern counts as "^" and trailing blanks and tabs are dropped:
//  - "*text*": the folder contains the text;
//  - "text*": the folder begins with the text ("In*" matches Inbox);
//  - "*text": the folder ends with the text;
//  - "text^*" or "text^" (written "text/*" or "text/"): the folder "text"
//    and every folder below it, and no other ("Archive/*" matches Archive
//    and Archive^2019, not Archives);
//  - "*" alone matches every folder;
//  - anything else matches only the same path.
bool FolderPatternMatch(std::string_view pattern, std::string_view folder);

} // namespace qp::runner
