// The mail-rules file "mboxrules.dat" in the work folder, through which
// rules travel from the reader that exports them to the writer that creates
// them, and its rewrite for the target (com_TranslateMailRules).
//
// The file holds rules as runs of "key=value" lines, each rule ended by a
// line that begins with "^" (docs/formats/mail-rules.md). The rewrite
// passes the addresses of sender, recipient and forward lines through the
// translation table and the folders of move and copy actions through the
// job's folder map.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/translation/translation_table.h"

namespace qp::engine {

inline constexpr const char *kMailRulesFileName = "mboxrules.dat";
// The rewritten file is made under this name beside the rules file and then
// renamed over it.
inline constexpr const char *kMailRulesNewFileName = "mboxrules.new";

// One row of the job's folder map: a source folder path and the target
// folder path it becomes.
struct FolderMapping {
    std::string oldFolder;
    std::string newFolder;
};

// Rewrites one rule line (without its line end) in place; true when an
// address was translated or a folder found in the map.
//  - "sender contains " and "to contains " (any case, anywhere): the rest of
//    the line is one value, replaced by its translation.
//  - "Action=move <folder>", "Action=copy <folder>": the folder becomes the
//    target path of the first map row whose source path equals it (any case).
//  - "Action=Forward ..." and "Action=SimpleForward ...": the text after the
//    first blank is split at ";"; every token "key=value" becomes
//    "TO=value;" with the value translated where it can be; tokens without
//    "=" are dropped.
bool rewriteRuleLine(std::string &line, const std::vector<FolderMapping> &folderMap, const TranslationTable &table,
                     const TranslationSettings &settings);

enum class RulesRewrite {
    Replaced,     // some line changed; the rewritten file took the old one's place
    Unchanged,    // nothing to change; the file was left as it was
    NoRulesFile,  // there is no rules file (or it cannot be read)
    CannotCreate, // the new file cannot be created; the rules file is untouched
    WriteFailed,  // the new file could not be written whole; the rules file is untouched
    ReplaceFailed // the new file could not be renamed over the old one, which is kept
};

// Moves the file `from` over `to` in one step (rename); the error when it
// did not happen.
using FileReplacer = std::error_code (*)(const std::string &from, const std::string &to);
std::error_code renameOver(const std::string &from, const std::string &to);

// Rewrites "mboxrules.dat" in `workDir` (which ends in "/") line by line,
// lines read whole however long they are and written back with CR LF. The
// new text goes to "mboxrules.new" in the same folder, which replaces the
// rules file by one atomic rename only when a line changed; it never remains
// afterwards. A failed write or rename is logged as a warning. `replace`
// does the final move (tests hand in one that fails).
RulesRewrite translateMailRulesFile(const std::string &workDir, const std::vector<FolderMapping> &folderMap,
                                    const TranslationTable &table, const TranslationSettings &settings,
                                    FileReplacer replace = renameOver);

} // namespace qp::engine
