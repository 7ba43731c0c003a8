// Injected failures of the Outlook Express store stand-in, for tests. The
// control file (kControlFileName in the store folder, read when a store is
// opened) holds one rule a line; "#" starts a comment:
//
//   absent                   the library is not there: opening fails
//   fail OPERATION on N      the N-th call of OPERATION fails
//   fail OPERATION always    every call of OPERATION fails
//   kill OPERATION on N      the process ends (SIGKILL) right after the N-th
//                            call of OPERATION did its work, as a crash there
//                            would end it
//   log                      every call is written to kCallLogName in the
//                            store folder, one line each (folder_manager.h)
//
// OPERATION names a call as the library's functions do: rootFolder,
// folderById, createFolder, name, messageCount, firstChild, nextChild,
// firstMessage, nextMessage, createMessage, state, sourceChunk, commit,
// clone, delete. Calls are counted per opened store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::oestore {

class FailureRules {
public:
    // Reads the rules of `path`; a missing file gives no rules, a line that
    // is no rule fails naming the file, the line and the reason.
    static Result<FailureRules> load(const std::string &path);
    // Parses rules text (the file's content).
    static Result<FailureRules> parse(const std::string &text, const std::string &name);

    bool absent() const { return absent_; }
    bool logsCalls() const { return logCalls_; }
    // Counts a call of `operation`; a failure when a rule makes this call fail.
    Status noteCall(const std::string &operation);
    // Ends the process when a kill rule names this call of `operation`
    // (counted by noteCall), which has done its work.
    void afterCall(const std::string &operation) const;

private:
    struct Rule {
        std::string operation;
        long long onCall = 0; // 0: every call
    };
    bool absent_ = false;
    bool logCalls_ = false;
    std::vector<Rule> rules_;
    std::vector<Rule> kills_;
    std::map<std::string, long long> calls_;
};

} // namespace qp::oestore
