// The extended errors of a failed logon.
#include "connectors/mapi/logon_errors.h"

#include <iterator>

#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Maps each logon error to a message template and a logon result, and reports a failure from that
// one table. logonFailure is the main path: it has logonErrorText fill the template, logs the text
// if it carries the error prefix, stores it as the extended error and returns a refusal built from
// logonResultOf. Both lookups go through rowOf, so text and result come from the same row. Nothing
// here keeps state between calls.
struct ErrorRow {
    LogonError error;
    const char *text;
    int result;
};

// "%lu" is the MAPI result; CreateProfile's "%s/%s" the profile and its
// password, which callers give masked.
constexpr ErrorRow kErrors[] = {
    {LogonError::MapiInitialize, "MAPIInitialize", LogonNoConnection},
    {LogonError::PstNotAllowed, "QP Error: /D89: creation of PST not allowed", LogonBadDatabase},
    {LogonError::FileMissing, "File does not exist", LogonBadDatabase},
    {LogonError::BuildOaProfile, "BuildOAProfile", LogonNoConnection},
    {LogonError::CopyHostedProfile, "CopyBPOSProfile", LogonNoConnection},
    {LogonError::AdminProfiles, "QP Error: return from MAPIAdminProfiles: %lu", LogonNoConnection},
    {LogonError::CreateProfile, "QP Error: return from CreateProfile (%s/%s): %lu", LogonNoConnection},
    {LogonError::MapiLogon, "QP Error: return from MapiLogonEx: %lu", LogonNoConnection},
    {LogonError::AdminServices, "QP Error: return from AdminServices: %lu", LogonNoConnection},
    {LogonError::ServiceTableFirst, "QP Error: return from GetMsgServiceTable (1): %lu", LogonNoConnection},
    {LogonError::ServiceRowsFirst, "QP Error: return from HrQueryAllRows (1): %lu", LogonNoConnection},
    {LogonError::CreateService, "QP Error: return from CreateMsgService: %lu", LogonNoConnection},
    {LogonError::ServiceTable, "QP Error: return from GetMsgServiceTable: %lu", LogonNoConnection},
    {LogonError::ServiceRows, "QP Error: return from HrQueryAllRows: %lu", LogonNoConnection},
    {LogonError::ConfigureService, "QP Error: return from ConfigureMsgService: %lu", LogonNoConnection},
    {LogonError::FemsStop, "gFEMS: no error", LogonNoConnection},
    {LogonError::ManageStore, "QP Error: IExchangeManageStore failed", LogonNoConnection},
    {LogonError::StoreEntryId, "QP Error: CreateStoreEntryID: %lu", LogonNoConnection},
    {LogonError::ArchiveStore, "QP Error: OpenMsgStore for archive: %lu", LogonNoConnection},
    {LogonError::OutOfMemory, "malloc failed", LogonNoConnection},
    {LogonError::NoFolder, "", LogonNoConnection},
    {LogonError::NoteBufferFirst, "MAPIAllocateBuffer 1", LogonNoConnection},
    {LogonError::NoteBufferSecond, "MapiAllocateBuffer 2", LogonNoConnection},
};

// Searches by code, so the order of the rows does not matter except for the first, which also
// answers for a code without a row. 205, which the enum leaves out, would give "MAPIInitialize"
// and LogonNoConnection.
const ErrorRow &rowOf(LogonError error) {
    for (const ErrorRow &row : kErrors)
        if (row.error == error)
            return row;
    return kErrors[0];
}

} // namespace

int logonResultOf(LogonError error) { return rowOf(error).result; }

std::string logonErrorText(LogonError error, unsigned long detail, const std::string &name,
                           const std::string &password) {
    // The order must match the two "%s" of CreateProfile's text: profile first, then password.
    const std::string values[] = {name, password};
    std::size_t valuesUsed = 0;
    std::string text;
    for (const char *at = rowOf(error).text; *at; ++at) {
        if (at[0] == '%' && at[1] == 'l' && at[2] == 'u') {
            text += std::to_string(detail);
            // Two steps here and one from the loop pass the three characters of "%lu".
            at += 2;
        } else if (at[0] == '%' && at[1] == 's' && valuesUsed < std::size(values)) {
            text += values[valuesUsed++];
            at += 1;
        } else {
            text += *at;
        }
    }
    return text;
}

connector::Outcome logonFailure(LogonError error, unsigned long detail, const std::string &name,
                                const std::string &password) {
    const std::string text = logonErrorText(error, detail, name, password);
    // rfind with position 0 can match only at the start, so this is a prefix test. Rows without
    // the prefix, such as "malloc failed", are recorded but get no log line here.
    if (text.rfind("QP Error:", 0) == 0)
        com_Log("%s", text.c_str());
    (void)com_SetExtendedError(static_cast<int>(error), static_cast<int>(detail), text.c_str());
    // The table holds two results: LogonBadDatabase becomes a Database refusal, and
    // LogonNoConnection falls to Connection.
    const auto refusal = logonResultOf(error) == LogonBadDatabase ? connector::LogonRefusal::Database
                                                                  : connector::LogonRefusal::Connection;
    return connector::Outcome::logonRefused(refusal, text);
}

} // namespace qp::exh
