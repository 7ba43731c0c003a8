// The meeting duplicate database: ODBC rows or the records of "MeetingDb.dat".
#include "connectors/mapi/meeting_db.h"

#include <unordered_set>
#include <utility>

#include "connectors/mapi/calendar_ids.h"
#include "platform/file_lock.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

constexpr const char *kMeetingDbFileName = "MeetingDb.dat";
constexpr const char *kSelectMeeting = "SELECT Gid FROM Meetings WHERE HashId = ?";
constexpr const char *kInsertMeeting = "INSERT INTO Meetings (HashId, Gid) VALUES (?, ?)";
// The system folder's slot among the engine's global settings.
constexpr int kSystemDirSlot = 10;

// Keeps the code in lastResult and the reason in the log, and does no more, so the callers go on
// after a failed statement instead of passing the failure to the writer.
void logOdbcFailure(ExhMeetingDb &db, const Status &failure) {
    db.lastResult = failure.code();
    com_Log("QP Info: meeting database: %s", failure.message().c_str());
}

// Ends the folder in "/" so that a file name can be appended directly. An empty setting stays
// empty, since a lone "/" would turn the name into one in the root folder.
std::string systemDir() {
    char buffer[1024] = "";
    (void)com_GetGlobal(kSystemDirSlot, buffer);
    std::string folder = buffer;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Appends a record the file can keep to the table; false when the table is
// full (warned) or the record is refused (warned).
bool appendRecord(ExhMeetingDb &db, MeetingRecord record) {
    // The same check the file reader applies to a line, made before the record enters the table,
    // so that a save never writes a line the next logon would skip as damaged.
    if (const std::string fault = meetingRecordFault(record.hashId, record.identity); !fault.empty()) {
        com_Log("QP Warning: meeting record not stored in the meeting database: %s", fault.c_str());
        return false;
    }
    if (db.table.size() >= kMaxMeetingRecords) {
        com_Log("QP Warning: meeting database is full!");
        return false;
    }
    // Must come before push_back: the size is still the position the new record will get (3 when
    // the table holds three), and the move below empties record.hashId. emplace leaves an existing
    // entry alone, so a repeated hash id keeps pointing at its first record.
    db.firstOf.emplace(record.hashId, db.table.size());
    db.table.push_back(std::move(record));
    return true;
}

// The table and its index go together, because firstOf holds positions in the table and would
// point past its end if it outlived the records.
void clearTable(ExhMeetingDb &db) {
    db.table.clear();
    db.table.shrink_to_fit();
    db.firstOf.clear();
}

// The records to save: what the file holds now (other jobs may have saved
// since this logon read it), then this job's records it lacks, up to the
// table's limit.
std::vector<MeetingRecord> mergedRecords(const ExhMeetingDb &db, std::vector<MeetingRecord> saved) {
    std::unordered_set<std::string> known;
    std::vector<MeetingRecord> merged;
    merged.reserve(std::min(kMaxMeetingRecords, saved.size() + db.table.size()));
    bool full = false;
    auto add = [&](MeetingRecord record) {
        // Whichever record comes first wins. The file's records are added before this job's, so an
        // identity another job has already saved is kept over the one found here.
        if (known.count(record.hashId))
            return;
        // Tested after the duplicate check, so only a new record that finds no room counts as
        // lost. With 9,998 saved records and five new ones, two are added, three are dropped and
        // one warning is logged.
        if (merged.size() >= kMaxMeetingRecords) {
            full = true;
            return;
        }
        known.insert(record.hashId);
        merged.push_back(std::move(record));
    };
    for (MeetingRecord &record : saved)
        add(std::move(record));
    for (const MeetingRecord &record : db.table)
        add(record);
    if (full)
        com_Log("QP Warning: meeting database is full!");
    return merged;
}

// Reads the file again, merges and replaces it, all under one lock. Each failure leaves by a
// return before or inside the write, with a warning and without failing the logoff.
void saveMeetingDbFile(ExhMeetingDb &db) {
    // Without a successful reading at logon the file may hold records this job knows nothing of,
    // so it is left alone and the log tells how many records are dropped.
    if (!db.fileRead) {
        if (!db.table.empty())
            com_Log("The %zu meeting records of this job are not saved: the meeting database was not read at logon",
                    db.table.size());
        return;
    }
    // Taken before the reading and held through the write. If two jobs could both read before
    // either wrote, the second write would lose the records of the first.
    Result<platform::FileLock> lock = platform::FileLock::acquire(meetingDbLockPath(db.filePath));
    if (!lock) {
        com_Log("QP Warning: unable to save meeting database");
        com_Log("QP Info: %s", lock.message().c_str());
        return;
    }
    Result<MeetingFileContents> current = readMeetingDbFile(db.filePath);
    // Going on with an empty list here would replace an unreadable file with this job's records
    // alone.
    if (!current) {
        com_Log("QP Warning: unable to save meeting database");
        com_Log("QP Info: %s; the file is left as it is", current.message().c_str());
        return;
    }
    const std::vector<MeetingRecord> records = mergedRecords(db, std::move(current->records));
    if (Status written = writeMeetingDbFile(db.filePath, records); !written) {
        com_Log("QP Warning: unable to save meeting database");
        com_Log("QP Info: %s", written.message().c_str());
        return;
    }
    com_Log("Saved %d meeting records to %s", static_cast<int>(records.size()), db.filePath.c_str());
}

} // namespace

// Picks the mode for the whole logon: a data source when /D226 carries a path, else the file. A
// database still open is closed first, which saves its records before the table is emptied.
int OpenMeetingDb(ExhState &state) {
    ExhMeetingDb &db = state.meetingDb;
    if (db.opened)
        CloseMeetingDb(state);
    // Set before the steps below, whose failures are not passed on, so that the next open closes
    // this one even when it got nowhere. The calendar identities are loaded after the close above
    // because closing clears them.
    db.opened = true;
    (void)LoadCalendarIds(state);
    if (!state.switches.d226.empty())
        (void)ConnectMeetingDb(state);
    else
        LoadMeetingDbFile(state);
    return 0;
}

int ConnectMeetingDb(ExhState &state) {
    ExhMeetingDb &db = state.meetingDb;
    // Leaves file mode. If the connection then fails, records gather in the in-memory table, and
    // the cleared fileRead keeps the logoff from writing them over the file.
    db.filePath.clear();
    db.fileRead = false;
    // A copy, so that the switch keeps its text as given while the backslashes become slashes:
    // "C:\dsn\m.dsn" is used as "C:/dsn/m.dsn".
    std::string dsn = state.switches.d226;
    for (char &c : dsn)
        if (c == '\\')
            c = '/';
    // The path is one value of the connection string: a ";" or a brace in
    // it would end the value and add keys of the path's choosing.
    if (dsn.find_first_of(";{}") != std::string::npos) {
        com_Log("QP Warning: meeting database DSN %s holds ';' or a brace, which a connection string cannot carry",
                dsn.c_str());
        return 0;
    }
    platform::OdbcSession::ConnectFailure failure;
    if (!db.odbc.connect("FILEDSN=" + dsn, failure)) {
        db.lastResult = failure.result;
        switch (failure.step) {
        case platform::OdbcSession::ConnectStep::Environment:
            com_Log("QP Warning: unable to allocate SQL Handle");
            break;
        case platform::OdbcSession::ConnectStep::OdbcVersion:
            com_Log("QP Warning: unable to set ODBC version 3");
            break;
        case platform::OdbcSession::ConnectStep::Connection: com_Log("QP Warning: unable to alloc DBC"); break;
        case platform::OdbcSession::ConnectStep::DriverConnect:
            com_Log("QP Warning: error %d on driver connect", failure.result);
            break;
        }
        if (!failure.message.empty())
            com_Log("QP Info: meeting database %s: %s", dsn.c_str(), failure.message.c_str());
        return 0;
    }
    // The name serves the log only; when it cannot be read the connection stays in use.
    if (Result<std::string> name = db.odbc.databaseName())
        com_Log("Connected to database name %s", name->c_str());
    else
        com_Log("QP Warning: Unable to retrieve database name");
    return 0;
}

void LoadMeetingDbFile(ExhState &state) {
    ExhMeetingDb &db = state.meetingDb;
    clearTable(db);
    db.filePath = systemDir() + kMeetingDbFileName;
    // Stays false until the reading has succeeded, so each early return below also forbids the
    // save at logoff.
    db.fileRead = false;
    // Read under the lock, so that a save in progress is waited for; the
    // file is only ever replaced whole, so it is read even without it.
    Result<platform::FileLock> lock = platform::FileLock::acquire(meetingDbLockPath(db.filePath));
    if (!lock)
        com_Log("QP Info: %s", lock.message().c_str());
    Result<MeetingFileContents> contents = readMeetingDbFile(db.filePath);
    // Released as soon as the contents are in memory, so that other jobs do not wait while the
    // records are entered in the table.
    if (lock)
        lock->release();
    if (!contents) {
        com_Log("QP Warning: unable to read meeting database: %s; it will not be replaced", contents.message().c_str());
        return;
    }
    // Set for a missing file too: there is nothing to lose then, and the logoff may create it.
    db.fileRead = true;
    if (!contents->exists) {
        com_Log("Existing meeting database not found, creating new %s", db.filePath.c_str());
        return;
    }
    for (const std::string &warning : contents->warnings)
        com_Log("QP Warning: meeting database %s", warning.c_str());
    // AddMeetingRecord fills the table only while no data source is connected; with one connected,
    // these records would become rows there. OpenMeetingDb takes this path only when /D226 names
    // no data source.
    for (MeetingRecord &record : contents->records)
        (void)AddMeetingRecord(state, record.hashId, record.identity);
    com_Log("Read %d meeting records in %s", static_cast<int>(db.table.size()), db.filePath.c_str());
}

// Asks the data source when one is connected, else the index of the table. A failed query looks
// the same to the caller as an unknown meeting; only the log and lastResult tell them apart.
std::optional<std::string> FindMeeting(ExhState &state, const std::string &hashId) {
    ExhMeetingDb &db = state.meetingDb;
    if (db.odbc.connected()) {
        Result<std::optional<std::string>> found = db.odbc.queryText(kSelectMeeting, {hashId});
        if (!found) {
            logOdbcFailure(db, found.status());
            return std::nullopt;
        }
        return *found;
    }
    const auto at = db.firstOf.find(hashId);
    if (at == db.firstOf.end())
        return std::nullopt;
    // The first record stored under the hash id, even when later ones repeat it with another
    // identity.
    return db.table[at->second].identity;
}

int AddMeetingRecord(ExhState &state, const std::string &hashId, const std::string &identity) {
    ExhMeetingDb &db = state.meetingDb;
    if (db.odbc.connected()) {
        if (Status added = db.odbc.execute(kInsertMeeting, {hashId, identity}); !added) {
            if (state.switches.debug)
                com_Log("debug: SQL error %d, location %d", added.code(), 1);
            logOdbcFailure(db, added);
        }
        // Also reached after a failed insert, which has been logged. The row is not put in the
        // table instead, as lookups do not read the table while the data source is connected.
        return 0;
    }
    (void)appendRecord(db, {hashId, identity});
    return 0;
}

void CloseMeetingDb(ExhState &state) {
    ExhMeetingDb &db = state.meetingDb;
    db.calendarIds.clear();
    if (db.odbc.connected()) {
        if (state.switches.debug)
            com_Log("at SQL Disconnect");
        // Nothing is left to save here, since AddMeetingRecord sent each row when it was added.
        db.odbc.disconnect();
    } else if (!db.filePath.empty() || !db.table.empty()) {
        // Also reached without a file path when a failed connection left records in the table;
        // fileRead is false then, so the call only logs how many are dropped.
        saveMeetingDbFile(db);
    }
    // Must follow the save, which merges from this table. Clearing the path and the flags as well
    // lets the next logon start in either mode.
    clearTable(db);
    db.filePath.clear();
    db.fileRead = false;
    db.opened = false;
}

std::string MeetingHashId(const MessageRecord &record) {
    // Only a view into the record, so the result is copied before it is returned. A UID of 63
    // characters is used as it is; one of 64 falls through to the digest, which keeps the id
    // within what a file record can hold.
    const std::string_view uid = record::text(record.Fields.UID);
    if (!uid.empty() && uid.size() <= kMaxMeetingHashId)
        return std::string(uid);
    char digest[HashTextSize] = "";
    (void)com_GetMeetingHash(&record, digest);
    return digest;
}

} // namespace qp::exh
