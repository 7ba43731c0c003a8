// Opening and closing the mail-file store connector: the probe logon that
// reads the job's switches, the real logon to a Kerio store or a
// message-file directory, the logon dialog's texts, TestFile, and Logoff.
// It also hands the switches to the toolkit's parser settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/qppop/store_state.h"
#include "qp/connector.h"
#include "toolkit/toolkit_settings.h"

namespace qp::qppop {

// Bytes of the caller's logon text buffers that the connector writes into.
inline constexpr std::size_t kLogonTextSize = 256;

// "%+.2d%.2d" of a bias in minutes (UTC = local + bias): -330 gives "+0530",
// 210 gives "-0330".
std::string localOffsetText(int bias);

// Reads the switch table from the job's parameter tokens (as com_GetParm
// gives them) into `state`: flags, MessageExtension, RootName,
// AttachmentDirectory and, under /PELLAN, the ExclusionList.
void readSwitches(StoreState &state, const std::vector<std::string> &tokens);

// The first 99 lines of a /PELLAN file (each at most 250 characters, its
// line end dropped). A file that cannot be opened logs a warning and gives
// an empty list.
std::vector<std::string> readExclusionFile(const std::string &path);

// The probe call: local zone values, RootName, switches; for a reader
// (AdrType 0) also the defaults of UserId and Database in the caller's
// buffers. Returns LogonContinue.
int probeLogon(StoreState &state, char *userId, char *password, char *database, char *misc, int adrType);

// The real call. Returns LogonOk or LogonBadDatabase.
int realLogon(StoreState &state, char *userId, char *database, char *logonInfo, int reader, int adrType,
              const char *tag);

// GetLogonParameters' texts (the buffers are the console's).
void logonParameters(int dataType, int adrType, const char *tag, char *userLabel, char *passwordLabel,
                     char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser, char *defaultPassword,
                     char *defaultDatabase, char *defaultMisc, char *browseFilter, char *switchList);

// TestFile: 1 with the path's folder (ending in "/") in `dir` when the file
// name is "EXP32.EXE" in any case, else 0 and `dir` unchanged.
int testFile(const char *path, char *dir);

// Logoff: frees the lists and the notes buffer.
void logoff(StoreState &state);

// The toolkit's parser settings that follow from the switches and the
// state (separator "From -", recipient cap, exclusions, attachment folder,
// UTF-16 mode, the charset of messages that name none: /CHARSET's, else
// UTF-8 under /UTF8...). The per-file values (MailFilePath, and UTF-8 for a
// UTF-16 file) are the mail loop's.
void applyParserSettings(const StoreState &state, toolkit::ToolkitSettings &settings);

} // namespace qp::qppop
