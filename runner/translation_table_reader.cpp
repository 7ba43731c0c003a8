// Reading the translation table into the engine.
#include "runner/translation_table_reader.h"

#include <cerrno>
#include <cstring>

#include "qp/com_translate.h"
#include "runner/control_file_reader.h"
#include "runner/runner_log.h"

namespace qp::runner {

// Only one separator is replaced, so "a;b,c" becomes "a", a tab and "b,c". A line without either
// is returned as it is, which leaves it to the engine to accept or refuse it.
std::string translationFileRow(std::string_view line) {
    std::string row(line);
    std::size_t at = row.find(';');
    if (at == std::string::npos)
        at = row.find(',');
    if (at != std::string::npos)
        row[at] = '\t';
    return row;
}

// The tab is looked for first, so a ";" in a line with tabs stays part of its column. A line of
// just ";" gives a lone tab, which is not empty and so is not skipped.
std::string translationSectionRow(std::string_view line) {
    std::size_t at = line.find('\t');
    if (at == std::string_view::npos)
        at = line.find(';');
    if (at == std::string_view::npos)
        return {};
    std::string_view second = line.substr(at + 1);
    std::size_t end = second.find('\t');
    if (end != std::string_view::npos)
        second = second.substr(0, end);
    return std::string(line.substr(0, at)) + "\t" + std::string(second);
}

std::string translationTableFilePath(const RunnerState &state) {
    const std::string &path = state.switches.translationTablePath;
    // The two parts are joined without a slash between them, so systemFolder has to end in one.
    // The check for an empty path must come first, and an empty path is returned as empty.
    if (!path.empty() && path[0] != '/')
        return state.settings.systemFolder + path;
    return path;
}

int ReadTranslationTable(RunnerState &state) {
    verbosePrint(state, "Reading translation table\n");
    JobFileReader reader;
    // A named table file wins outright: if it cannot be opened the job file's section is not tried
    // instead.
    bool fromFile = !state.switches.translationTablePath.empty();
    if (fromFile) {
        std::string path = translationTableFilePath(state);
        RunnerLog(state, "Reading translation table from %s", path.c_str());
        if (!reader.open(path)) {
            RunnerLog(state, "QP Error: Unable to open translation table file %s: %s", path.c_str(),
                      std::strerror(errno));
            return 0;
        }
    } else if (!reader.open(state.settings.jobFilePath) || !reader.findLine("[TranslationTable]")) {
        // Reached when the job file cannot be opened as well as when the section is missing. A
        // section that is present but empty passes, loads 0 rows and returns 1.
        RunnerLog(state,
                  "QP Error: %s has no [TranslationTable] section: write the section, empty when no address is "
                  "translated, or name a table file with /TT",
                  state.settings.jobFilePath.c_str());
        return 0;
    }

    int lineNumber = 0;
    int loaded = 0;
    std::string line;
    while (fgets_terminate(reader, line, kOtherLineLimit, nullptr) != LineRead::End) {
        // Ends the table in both forms, so a table file is not read beyond such a line either.
        if (line == "[BatchData]")
            break;
        std::string row = fromFile ? translationFileRow(line) : translationSectionRow(line);
        if (row.empty())
            continue;
        ++lineNumber;
        // The first refused row ends the load. The rows before it have already gone to the engine,
        // and SortTT is not called.
        if (!com_LoadTT(row.c_str())) {
            RunnerLog(state, "Translation table failed at line %d", lineNumber);
            // The strings built for the arguments live until the call ends, so their c_str()
            // pointers stay valid while the line is logged.
            RunnerLog(state,
                      "QP Error: the translation table %s refuses its line %d \"%s\": write each line as "
                      "the old address, a tab (a \";\" in a table file) and the new address",
                      fromFile ? translationTableFilePath(state).c_str() : ("in " + state.settings.jobFilePath).c_str(),
                      lineNumber, line.c_str());
            return 0;
        }
        ++loaded;
    }
    RunnerLog(state, "%d Translation Table entries loaded", loaded);
    // Runs once, after the last row has been handed over, and also when no row was loaded.
    SortTT(1);
    return 1;
}

} // namespace qp::runner
