// The answers both test connectors give to the engine's questions before a
// logon (TestFile and GetLogonParameters), and the first steps of their
// logons.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qp/codes.h"
#include "qp/com_log.h"
#include "tests/connectors/common/control_file.h"
#include "tests/connectors/common/out_buffer.h"

namespace qp::testconnector {

// TestFile: counts the call in `calls` (one counter per loaded instance, so
// a test tells two instances apart) and writes "calls=N" into `dir` (16
// bytes). Returns N.
inline int answerTestFile(int &calls, char *dir) {
    ++calls;
    copyOut(dir, 16, "calls=" + std::to_string(calls));
    return calls;
}

// GetLogonParameters: the labels "User", "Password" and `databaseText`
// (32-byte buffers), every text of `emptyTexts` empty, and browsing on.
inline void answerLogonParameters(std::string_view databaseText, char *userLabel, char *passwordLabel,
                                  char *databaseLabel, std::initializer_list<char *> emptyTexts, int *browseFlag) {
    copyOut(userLabel, 32, "User");
    copyOut(passwordLabel, 32, "Password");
    copyOut(databaseLabel, 32, databaseText);
    for (char *empty : emptyTexts)
        copyOut(empty, 1, "");
    if (browseFlag)
        *browseFlag = 1;
}

// The logon's control file (loadControlFile with `variable` and `folder`)
// into `control`. Returns the result the logon answers at once: LogonBadDatabase
// when the file cannot be read, or the logon result it injects, each logged
// after `connector`; nothing when the logon goes on.
inline std::optional<int> loadLogonControl(const char *connector, const char *variable, const std::string &folder,
                                           ControlFile &control) {
    auto loaded = loadControlFile(variable, folder);
    if (!loaded.ok()) {
        com_Log("QP Error: %s: %s", connector, loaded.message().c_str());
        return LogonBadDatabase;
    }
    if (loaded->logon) {
        com_Log("%s: logon result %d (injected)", connector, *loaded->logon);
        return *loaded->logon;
    }
    control = std::move(*loaded);
    return std::nullopt;
}

} // namespace qp::testconnector
