// The readers of WorldClient data files: the calendar (Calendar.mrk), the
// task list (TaskList.mrk) and the address book (AddrBook.mrk), each item
// turned into a record and handed to the writer; the folder a WorldClient
// logon made is read by the one its class names.
#pragma once

#include <string>

#include "connectors/imap/imap_state.h"
#include "qp/connector.h"

namespace qp::imap {

// What a WorldClient reader reads and hands on.
struct WorldClientRequest {
    ImapState &state;
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    std::string workDir; // ends in "/"
    StatusCallback statusCallback = nullptr;
    int recipientCap = 5000; // most members a group takes
    std::string path;        // the file
    bool utf8 = false;       // /UTF8: the file's texts are UTF-8, not ISO-8859-1
};

// Each reader returns 1 when the file cannot be opened (no item read) and
// 0 otherwise; `itemsOut` receives the number of items the writer took (a
// series expanded counts each occurrence).
int ReadWorldClientCalendar(const WorldClientRequest &request, int &itemsOut);
int ReadWorldClientTasks(const WorldClientRequest &request, int &itemsOut);
int ReadWorldClientContacts(const WorldClientRequest &request, int &itemsOut);

// The reader the folder's class names (1 contacts, 2 calendar, 3 tasks).
int ReadWorldClientFolder(int folderType, const WorldClientRequest &request, int &itemsOut);

} // namespace qp::imap
