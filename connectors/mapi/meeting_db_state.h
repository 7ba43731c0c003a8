// What the meeting duplicate database keeps from the logon that opens it to
// the logoff that closes it: the ODBC connection or the in-memory table of
// "MeetingDb.dat", and the identities of the entries already in the target
// calendar.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "connectors/mapi/meeting_db_file.h"
#include "platform/odbc/odbc_session.h"

namespace qp::exh {

// The most records of the in-memory table, and of calendar identities.
inline constexpr std::size_t kMaxMeetingRecords = 10000;
inline constexpr std::size_t kMaxCalendarIds = 5000;

struct ExhMeetingDb {
    bool opened = false;        // opened at this logon, closed at its logoff
    platform::OdbcSession odbc; // connected: the records are rows of its table Meetings
    int lastResult = 0;         // of the last ODBC call that failed
    // File mode: "MeetingDb.dat" in the system folder, and whether this
    // logon read it (or found none). Only then may the logoff write it: a
    // logon whose data source failed, or that could not read the file,
    // never replaces what the file holds.
    std::string filePath;
    bool fileRead = false;
    std::vector<MeetingRecord> table;                     // in the order added
    std::unordered_map<std::string, std::size_t> firstOf; // hash id -> its first record
    // The whole global object id of each entry in the target calendar, as
    // lower-case hexadecimal digits.
    std::vector<std::string> calendarIds;
};

} // namespace qp::exh
