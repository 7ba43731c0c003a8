// The search report: set-up, the search of each source, the report lines
// and the copies into the output file.
#include "connectors/trf/search_report.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/trf/file_key.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/folder_walk.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/writer.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::trf {

namespace {

// The match is exact, case included, so a source file with this bare name is taken as the end call
// and has to be given with a folder, as in "./finished".
constexpr std::string_view FinishedCall = "finished";
constexpr const char *ReportName = "tfsearch.txt";

// The error_code overload reports a failure without throwing, and the path is cleared in either
// case, so a second call returns at the empty test.
void removeWorkFolder(SearchReportState &state) {
    if (state.workDir.empty())
        return;
    std::error_code error;
    std::filesystem::remove_all(state.workDir, error);
    state.workDir.clear();
}

// Ends a search: the filter, the report, the work folder and the output
// file's lists go.
void closeSearch(SearchReportState &state) {
    // Each step allows for something already closed, since both setUp and the "finished" call come
    // here. The counts are left alone on purpose: tfSearch still reads itemsExamined after this
    // returns.
    state.filter.reset();
    if (state.report && !closeWritten(state.report))
        com_Log("QP Warning: the search report was not written completely");
    state.report.reset();
    removeWorkFolder(state);
    (void)closeFolder(state.output);
    // logoff only frees lists and does not close a folder, so closeFolder has to come before it.
    if (state.outputLoggedOn)
        (void)logoff(state.output);
    state.outputLoggedOn = false;
}

// A folder of the search's own for the part files of the items it reads:
// other users of the temporary folder can neither read them nor put
// anything in their place.
bool makeWorkFolder(SearchReportState &state) {
    // mkdtemp overwrites the six X's in place and needs writable text, hence a std::string and
    // data(). With the work folder "/tmp" the result could be "/tmp/tfsearch-a1B2c3", to which the
    // "/" is added below.
    std::string pattern = platform::withTrailingSlash(platform::folders().workFolder()) + "tfsearch-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        com_Log("QP Error: cannot make a work folder for the search in %s: %s",
                platform::folders().workFolder().c_str(), std::strerror(errno));
        return false;
    }
    state.workDir = pattern + "/";
    return true;
}

// The slash is kept, so a file name can be appended directly: "/out/hits.trf" gives "/out/". A
// bare "hits.trf" gives empty text, which puts the report in the current directory.
std::string folderOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Set-up: the counts, the work folder, the report, the filter and the
// output file. Returns SearchDone or the failure's result.
int setUp(SearchReportState &state, const SearchCall &call, const std::string &outputPath) {
    // A set-up call may come without a "finished" call before it. The earlier search has to be
    // closed first, because makeWorkFolder overwrites workDir and the old folder could then no
    // longer be removed.
    closeSearch(state);
    state.itemsExamined = state.itemsMatched = state.progressBase = 0;
    if (!makeWorkFolder(state))
        return SearchCannotOpen;

    const std::string reportPath = folderOf(outputPath) + ReportName;
    // Mode "w" empties a report that an earlier search left in the same folder.
    state.report = openFile(reportPath, "w");
    if (!state.report) {
        // The message box of the viewer, logged: nothing waits for an answer.
        com_Log("QP Error: Cannot open report file %s: %s", reportPath.c_str(), std::strerror(errno));
        return SearchCannotOpen;
    }
    const std::string filterPath(call.filterPath);
    auto filter = readFilterFile(filterPath);
    if (!filter) {
        // Without a report and a filter, later calls that name only a source are refused by
        // tfSearch instead of running half set up.
        state.report.reset();
        com_Log("QP Warning: Cannot open filter file %s", filterPath.c_str());
        return SearchCannotOpen;
    }
    if (filter->utf16)
        com_Log("Using Unicode filter file");
    state.filter = std::make_unique<SearchFilter>(std::move(*filter));

    std::FILE *report = state.report.get();
    std::fputs("TFSearch Results\n\nFilters:\n\n", report);
    // Numbering starts at 1, as it does in marker(), so "(3)" beside a match points to the line
    // printed here as "3.".
    int number = 0;
    for (const FilterLine &line : state.filter->lines())
        std::fprintf(report, "%d.\t%s\n", ++number, line.text.c_str());
    std::fputs("\n\n", report);
    std::fflush(report);

    // logon may append ".trf" to the database text in place, so it gets a writable buffer of the
    // full 256 bytes, not outputPath itself.
    char database[FilePathLimit + 1] = {}, info[256] = {};
    if (!copyToBuffer(database, outputPath)) {
        com_Log("QP Error: the output path is longer than %zu characters: %s", FilePathLimit, outputPath.c_str());
        state.filter.reset();
        return SearchNoOutput;
    }
    const std::string password(keyPassword(call.password));
    // The nonzero param takes logon past its probe return, and reader 0 logs on as the writer, so
    // an output file that does not exist is created. One that exists must open with this password,
    // otherwise the search ends with SearchNoOutput.
    if (logon(state.output, {password.c_str(), database, "", info, 1, 0, 0}) != LogonOk) {
        state.filter.reset(); // no source is searched into a file that is not open; "finished" closes the report
        return SearchNoOutput;
    }
    state.outputLoggedOn = true;
    return SearchDone;
}

// The folders of a source in chain order; a folder whose name does not
// read is passed over.
std::vector<FolderListEntry> sourceFolders(SessionState &source, const platform::ExclusiveFile &file) {
    std::vector<FolderListEntry> folders;
    // The names are sealed, so source.cipher must already hold the source's key. If the walk fails
    // part way, the folders gathered up to then are still returned and searched.
    Status walked = walkFolderChain(file, source.header, [&](std::uint64_t position, const FolderRecord &record) {
        CheckedFolderName name = openCheckedFolderName(source.cipher, record.sealedName);
        if (!name.readable) {
            com_Log("QP Warning: the name of the folder record at byte %llu of %s does not read; its items are not "
                    "searched",
                    static_cast<unsigned long long>(position), source.filePath.c_str());
            return true;
        }
        folders.push_back({name.name,
                           static_cast<std::int32_t>(record.itemCount),
                           static_cast<int>(record.folderClass),
                           position,
                           {}});
        return true;
    });
    if (!walked)
        com_Log("QP Warning: %s", walked.message().c_str());
    return folders;
}

// The report's marker of a match: the numbers of the lines that held.
std::string marker(const std::vector<bool> &matchedLines) {
    // Index i stands for filter line i + 1: {true, false, true} gives "[ (1) (3)]".
    std::string text = "[";
    for (std::size_t i = 0; i < matchedLines.size(); ++i)
        if (matchedLines[i])
            text += " (" + std::to_string(i + 1) + ")";
    return text + "]";
}

void reportMatch(std::FILE *report, const MessageRecord &record, const std::vector<bool> &matchedLines) {
    SYSTEMTIME date{};
    // A date that does not convert is printed as 0/0/0, and the match is still reported.
    if (!platform::fileTimeToSystemTime(platform::fromTicks(qp::record::ticks(record.Fields.MessageDate)), &date))
        date = SYSTEMTIME{};
    std::fprintf(report, "%d/%d/%d\t%s\t%s\t%s\n", date.wMonth, date.wDay, date.wYear,
                 std::string(qp::record::text(record.Fields.SenderName)).c_str(),
                 std::string(qp::record::text(record.Fields.Subject)).c_str(), marker(matchedLines).c_str());
}

// The items of one folder of the source: each read, tested, reported and
// copied when it matches, until the callback asks to stop (`stop`).
void searchFolder(SearchReportState &state, SessionState &source, const FolderListEntry &folder, const SearchCall &call,
                  int &stop, int &lastPosition) {
    auto walk = FolderWalk::open(source, folder);
    if (!walk)
        return;
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    std::vector<bool> matchedLines;
    // The output folder and the report heading wait for the first match, so a folder without
    // matches leaves no trace in either.
    bool folderOpened = false;
    while (auto offset = walk->next()) {
        // An item at byte 2,500,000 with a base of 4,000 is reported as position 6,500.
        lastPosition = static_cast<int>(*offset / 1000) + state.progressBase;
        if (call.progress)
            call.progress(lastPosition, &stop);
        // Tested before the read, so the item at which the caller stops is not counted. The value
        // lives in searchSource, so the following folders also break off at their first item
        // unless the callback sets it back to 0.
        if (stop != 0)
            break;
        qp::record::setText(record->Fields.GroupFolder, source.rootFolderName);
        ItemRead read = readStoredItem(source, walk->file(), *offset, *record, state.workDir);
        // The walk is told the outcome of failed reads too, so this must stay ahead of the test
        // below.
        walk->itemRead(*offset, read);
        // An unreadable item ends this folder only: it is not counted, its partly filled record is
        // released, and searchSource goes on with the next folder.
        if (!read.read) {
            com_Deallocate_All(record.get(), state.workDir.c_str());
            break;
        }
        ++state.itemsExamined;
        if (matchMessage(*state.filter, {*record, state.workDir, folder.name}, matchedLines)) {
            if (!folderOpened) {
                folderOpened = true;
                (void)openFolder(state.output, folder.name, folder.folderClass);
                std::fprintf(state.report.get(), "\n\nFolder: %s\n\n", folder.name.c_str());
            }
            ++state.itemsMatched;
            reportMatch(state.report.get(), *record, matchedLines);
            (void)storeItem(state.output, record.get(), state.workDir.c_str());
        }
        // Released only now, because matching and storing both still use the record and its part
        // files in workDir.
        com_Deallocate_All(record.get(), state.workDir.c_str());
    }
    if (folderOpened)
        (void)closeFolder(state.output);
}

// Process_TF: searches one source file.
int searchSource(SearchReportState &state, const SearchCall &call) {
    const std::string path(call.source);
    com_Log("Process_TF for %s", path.c_str());
    // A session of its own keeps this source's key and header apart from those of state.output,
    // which stays logged on from one source to the next.
    SessionState source;
    source.filePath = path;
    source.readerRole = true;
    // Declared outside the block so that the list outlives the exclusively opened file, which is
    // let go at the block's end before FolderWalk opens the same path.
    std::vector<FolderListEntry> folders;
    {
        auto file = platform::ExclusiveFile::open(path, platform::FileAccess::ReadExisting);
        if (!file) {
            com_Log("QP Warning: cannot open the Transport File %s: %s", path.c_str(), file.message().c_str());
            return SearchCannotOpen;
        }
        auto header = readHeader(*file);
        if (!header) {
            com_Log("QP Warning: %s", header.message().c_str());
            return SearchCannotOpen;
        }
        // The header must be in place and marked known before makeFileKey, which takes the salt
        // from it.
        source.header = *header;
        source.headerKnown = true;
        auto check = makeFileKey(source, keyPassword(call.password));
        if (!check) {
            com_Log("QP Error: cannot make the key of %s: %s", path.c_str(), check.message().c_str());
            return SearchCannotOpen;
        }
        // Nothing has been written to the report yet and the search stays set up, so the caller
        // can repeat the call with another password.
        if (!keyCheckMatches(*check, source.header.keyCheck()))
            return SearchBadPassword;
        source.rootFolderName = source.header.rootText();
        std::fprintf(state.report.get(), "\n\nSource file: %s\n\n", path.c_str());
        folders = sourceFolders(source, *file);
    }

    // Starting at the base means that a source without items leaves the base unchanged. Otherwise
    // the next source counts on from the last position: after 6,500, an item at byte 3,000 is
    // reported as 6,503.
    int stop = 0, lastPosition = state.progressBase;
    for (const FolderListEntry &folder : folders)
        searchFolder(state, source, folder, call, stop, lastPosition);
    state.progressBase = lastPosition;
    std::fflush(state.report.get());
    com_Log("Done Process_TF");
    return SearchDone;
}

} // namespace

SearchReportState &searchReport() {
    static SearchReportState state;
    return state;
}

int tfSearch(SearchReportState &state, const SearchCall &call) {
    // This branch returns a count, not a SearchResult: a 1 here means one match, not a bad
    // password, so callers must go by the call they made.
    if (call.source == FinishedCall) {
        const int matched = state.itemsMatched;
        closeSearch(state);
        (void)copyToBuffer(call.output, SearchCountTextSize, std::to_string(state.itemsExamined));
        return matched;
    }
    const std::string outputPath = call.output ? call.output : "";
    com_Log("SearchTRF for database %s, filter file %s", std::string(call.source).c_str(),
            std::string(call.filterPath).c_str());
    // Any call with a filter path starts over, with counts at zero and a fresh report, so calls
    // for further sources must leave it empty. Their output argument is not used.
    if (!call.filterPath.empty()) {
        if (int result = setUp(state, call, outputPath); result != SearchDone)
            return result;
    } else if (!state.filter || !state.report) {
        com_Log("QP Error: no search is set up; the first call names the filter file");
        return SearchCannotOpen;
    }
    return searchSource(state, call);
}

} // namespace qp::trf
