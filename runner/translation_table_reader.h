// The job's address translation table: read from the file that /TT (or
// /TT2) names, else from the job control file's [TranslationTable]
// section, and handed to the engine row by row (com_LoadTT, then SortTT).
#pragma once

#include <string>
#include <string_view>

#include "runner/runner_state.h"

namespace qp::runner {

// The engine's row ("old<TAB>new") for one line of a translation table
// file: the first ";" becomes the tab, or else the first ",". The line is
// otherwise kept.
std::string translationFileRow(std::string_view line);

// The engine's row for one line of the [TranslationTable] section: the
// first tab separates the two columns (a line without one uses its first
// ";"); the second column ends at its next tab. Empty when the line has
// neither separator: such a line is skipped.
std::string translationSectionRow(std::string_view line);

// The path of the translation table file: a relative path is taken from
// the system folder.
std::string translationTableFilePath(const RunnerState &state);

// `ReadTranslationTable`: loads the rows into the engine (lines up to
// "[BatchData]" or the end; empty ones skipped) and logs "%d Translation
// Table entries loaded". Returns 1 when loaded; 0 when the named file
// cannot be opened ("QP Error: Unable to open translation table file %s"
// with the system's reason), when there is no file and no section (a
// "QP Error:" line names the job control file), or when the engine refuses
// a row ("Translation table failed at line %d", counting the non-empty
// lines, then a "QP Error:" line with the table's place and the line).
int ReadTranslationTable(RunnerState &state);

} // namespace qp::runner
