// The extended errors of a failed logon (codes 202 to 225): one table of
// code, text and logon result, and the one place that records them with the
// engine and turns them into the connector's Outcome.
#pragma once

#include <string>

#include "connectors/kit/failure.h"

namespace qp::exh {

// The logon failures this connector records as the engine's extended error.
enum class LogonError {
    MapiInitialize = 202,
    PstNotAllowed = 203,
    FileMissing = 204,
    BuildOaProfile = 206,
    CopyHostedProfile = 207,
    AdminProfiles = 208,
    CreateProfile = 209,
    MapiLogon = 210,
    AdminServices = 211,
    ServiceTableFirst = 212,
    ServiceRowsFirst = 213,
    CreateService = 214,
    ServiceTable = 215,
    ServiceRows = 216,
    ConfigureService = 217,
    FemsStop = 218,
    ManageStore = 219,
    StoreEntryId = 220,
    ArchiveStore = 221,
    OutOfMemory = 222,
    NoFolder = 223,
    NoteBufferFirst = 224,
    NoteBufferSecond = 225,
};

// The logon result the error gives: 3 (a database that cannot be used) or
// 4 (no session).
int logonResultOf(LogonError error);

// The error's text with its values filled in: `detail` for the "%lu" of a
// MAPI result, `name` and `password` for CreateProfile's two "%s" (callers
// hand the password in masked, "*****").
std::string logonErrorText(LogonError error, unsigned long detail, const std::string &name = {},
                           const std::string &password = {});

// Records the error with the engine (code, detail, text), logs a text that
// begins with "QP Error:" as a line of its own, and gives the refusal.
// Texts never hold a password.
connector::Outcome logonFailure(LogonError error, unsigned long detail = 0, const std::string &name = {},
                                const std::string &password = {});

} // namespace qp::exh
