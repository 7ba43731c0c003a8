// The failed-items file: per user, the items that the target refused in a
// run, so that a later run of the same job converts only those again.
//
// A reader connector that joins the convention keeps one FailedIdsFile
// from logon to logoff:
//   logon      start(): the job's /D327 path (collect this run's failures)
//              and /D328 (retry mode); the old work file is removed;
//   per folder beginFolder() writes the block header; in retry mode
//              failedItemsOf() gives the items to convert again; an item
//              the writer refused (1234, or the 1235 that stopped the
//              folder) goes in with addFailedItem();
//              endFolder() closes the block;
//   logoff     finish() hands the count to the engine (global slot 13) and
//              puts the run's list in place of the previous one.
//
// File form (8-bit text, one block per converted folder, in conversion
// order):
//   FolderNumber=<n>, FolderType=<class>;<folder path>
//   msgid=<identifier>;<subject>          one per refused item
//   msgid=<empty identifier>;             the block end
// A connector's identifier is its own text without ";" (or several such
// fields separated by ";"); the empty identifier is "" or, for numeric
// identifiers, "0". The run's list is built in "failedIds.tmp" in the work
// folder, appended to one line at a time, and replaces the /D327 file at
// logoff, so a run that ends without logoff leaves the previous list alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::toolkit {

// How a connector writes its item lines.
struct FailedIdsForm {
    int identifierFields = 1;    // ";"-separated identifier fields before the subject
    std::string emptyIdentifier; // the identifier of the block end ("" or "0")
    std::string lineEnd = "\n";  // "\r\n" for connectors whose text files use CR LF
};

class FailedIdsFile {
public:
    FailedIdsFile() = default;
    explicit FailedIdsFile(FailedIdsForm form) : form_(std::move(form)) {}

    // Logon. `path`: the /D327 value (empty: nothing is collected);
    // `retry`: /D328; `workDir`: the job's work folder, ending in "/". With
    // a path, logs "Failed Ids to be stored in <path>" and removes any old
    // work file.
    void start(std::string path, bool retry, std::string_view workDir);

    bool collecting() const { return collecting_; }
    bool retryMode() const { return retry_; }
    const std::string &path() const { return path_; }
    const std::string &workPath() const { return workPath_; }
    // Identifiers written this run whose first field is not empty (nor the
    // empty identifier).
    int failedCount() const { return failedCount_; }

    // Block header of a folder (collecting only).
    void beginFolder(int folderNumber, int folderType, std::string_view folderPath);
    // One refused item: its identifier (fields joined with ";") and subject.
    void addFailedItem(std::string_view identifier, std::string_view subject);
    // Block end of the current folder.
    void endFolder();

    // Retry mode: the identifiers listed in the blocks of the previous
    // run's file whose folder path equals `folderPath` exactly (letter case
    // counts), in file order. A block ends at its end line (the item line
    // with every field empty); item lines with an empty identifier are
    // passed over. With `firstBlockOnly`, reading stops at the
    // end of the first matching block. nullopt when the file cannot be
    // opened (the folder is then converted as in a normal run); an empty
    // list when it has no such block or the block lists nothing.
    std::optional<std::vector<std::string>> failedItemsOf(std::string_view folderPath,
                                                          bool firstBlockOnly = false) const;

    // Logoff (collecting only): global slot 13 := the failed-item count;
    // the previous file is replaced by this run's work file, which is
    // removed; collecting is off afterwards. Returns false when the work
    // file could not be put in place (it is then left where it is).
    bool finish();

private:
    void appendLine(const std::string &line) const;

    FailedIdsForm form_;
    std::string path_;
    std::string workPath_;
    bool collecting_ = false;
    bool retry_ = false;
    int failedCount_ = 0;
};

} // namespace qp::toolkit
