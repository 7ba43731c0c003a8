// Logging on to the job's reader and writer, and logging off both at the
// end of a data type: what the engine adds around the connectors' Logon and
// Logoff (the report's "Fromdb:" and "Todb:" lines, the source and target
// descriptions, Vault mode, the account name, the job log renamed after the
// source, the per-user detach folders, and the order of the logoffs).
#pragma once

#include <string>
#include <string_view>

#include "engine/job/globals.h"
#include "engine/job/job_parameters.h"
#include "engine/job/switches.h"
#include "engine/loader/connector_loader.h"
#include "qp/connector.h"

namespace qp::engine {

// The arguments of com_Logon after readflag, as the runner passes them.
struct EngineJob;

struct LogonArguments {
    char *userId = nullptr;
    char *password = nullptr;
    char *database = nullptr;
    char *misc = nullptr;
    char *reserved1 = nullptr;
    char *reserved2 = nullptr;
    char *reserved3 = nullptr;
    char *reserved4 = nullptr;
    int *reserved5 = nullptr;
    char *reserved6 = nullptr;
    char *logonInfo = nullptr;
    int checkValue = 0;
    int param = 0; // 0 probe call, 1 real call
    int adrType = 0;
    char *tag = nullptr;
    StatusCallback statusCallback = nullptr;
};

// `com_Logon`: logs on to the reader (`reader`) or the writer as the
// connector contract describes, with the engine's work around the call
// (qp/com_flow.h). Returns the connector's LogonResult, 0 for the writer
// under /API, 4 for a real call while the detach folder is invalid or when
// the side is not loaded.
int logon(EngineJob &job, bool reader, const LogonArguments &arguments);

// `AppendAuthModeSuffix`: a description that begins with "EWS" gets " (B)",
// or " (I)", " (D)", " (M)" when the parameter list holds "/AUTHEWSI",
// "/AUTHEWSD" or "/AUTHEWSO" (the writer: the same switches ending in "2");
// tokens compare exactly and the last match wins. Other descriptions stay.
std::string appendAuthModeSuffix(std::string_view description, bool writer, const JobParameterList &parameters);

// The job log's name after a source logon under /L1 or /L2: the name (the
// user, or the file name of the database) with a first "." made "-",
// ":", "?", "<", "\", ">", "*", "|", "[", "]", "/", CR and LF made "-",
// double quotes made single ones and tabs blanks, then ".log".
std::string logNameAfterSource(std::string_view name);

// The per-user detach folder: "attachments/" in the system folder, then the
// user name cut before its first "@", then "/". The user name becomes one
// path component: "/" turns into "-" and a first "." into "-", so that no
// name leaves the attachments folder ("..", "a/../b").
std::string perUserDetachFolder(std::string_view systemFolder, std::string_view userId);

// `com_Logoff`: Logoff(1) on the writer and then the reader, or the reader
// first when `reverse`; the writer only when it is loaded and /API is not
// set. Returns the job's fatal flags.
int logoff(EngineJob &job, bool reverse);

} // namespace qp::engine
