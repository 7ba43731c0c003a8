// The answers both test connectors give to the engine's questions before a
// logon: TestFile and GetLogonParameters.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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

} // namespace qp::testconnector
