/*
 * Picks one of the three readers by the folder's class number; a number other than 1 or 2 goes to
 * tasks.
 */
#include "connectors/imap/worldclient_reader.h"

namespace qp::imap {

int ReadWorldClientFolder(int folderType, const WorldClientRequest &request, int &itemsOut) {
    switch (folderType) {
    case 1: return ReadWorldClientContacts(request, itemsOut);
    case 2: return ReadWorldClientCalendar(request, itemsOut);
    default: return ReadWorldClientTasks(request, itemsOut);
    }
}

} // namespace qp::imap
