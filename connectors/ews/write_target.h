// The writer's InitWrite and CloseWrite: the folder name the engine passes
// cleaned and checked, then the target found or created on the route the
// logon settled (EWS, Microsoft Graph, OneDrive; a Microsoft 365 group
// opens no folder), and the folder's end.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/connector.h"

namespace qp::ews {

// The longest folder path the writer takes, in bytes.
inline constexpr std::size_t kTargetPathLimit = 1023;

// InitWrite's name: blanks, tabs and line ends trimmed at both ends, the
// tabs and line ends inside made blanks, blanks before a "^" deleted,
// empty levels ("A^^B") left out.
std::string cleanTargetName(const std::string &folderName);

// Why a cleaned name cannot be a folder ("" when it can): no level, a
// path longer than kTargetPathLimit, text that is not UTF-8, a control
// character (which XML cannot carry).
std::string targetNameProblem(const std::string &name);

// Returns 0 when the target is ready (or nothing needs to be opened), 1
// when the folder can neither be found nor created ("QP Error: cannot
// create folder" on the EWS route, the Graph route's warning).
int InitWrite(EwsState &state, MessageRecord *record, const std::string &folderName, int folderType);

// The folder's end: 0 until the mail writer keeps a CreateItem bundle
// pending, which a mail folder's CloseWrite then sends.
int CloseWrite(EwsState &state, int folderType);

} // namespace qp::ews
