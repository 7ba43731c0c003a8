// The source and target logons of a connector data type.
#include "runner/logon_pair.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "base/database_text.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/connector.h"
#include "qp/status_records.h"
#include "runner/runner_log.h"
#include "runner/status_reporting.h"
#include "runner/system_tags.h"

namespace qp::runner {

namespace {

// Room the connector may write into: the logon texts, the reserved texts and
// the logon information are buffers it owns for the call.
constexpr std::size_t kLogonTextSize = 1024;
// This size also serves the logon information and the tag text in DoLogon, not only the reserved
// texts.
constexpr std::size_t kReservedTextSize = 256;
// A size in bytes, although the buffer is made of ints: with four-byte ints DoLogon allocates 512
// / 4 = 128 of them.
constexpr std::size_t kReserved5Size = 512;

// `size` is a minimum, not a limit. A text of 1024 characters with size 1024 gets 1025 bytes, so
// nothing is cut off and a terminating NUL always remains. The zero fill supplies that NUL, since
// only the characters are copied.
std::vector<char> textBuffer(const std::string &text, std::size_t size) {
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    return buffer;
}

// Does nothing while no inventory file is open. The password is not passed in, so it cannot end up
// in the line.
void writeLogonTestLine(RunnerState &state, int dataType, int readflag, int result, const std::string &UserId,
                        const std::string &Database) {
    if (state.InventoryFile)
        std::fprintf(state.InventoryFile, "Logon test: DataType=%d, readflag=%d, result=%d for user=%s, db=%s\n",
                     dataType, readflag, result, UserId.c_str(), shownDatabaseText(Database).c_str());
}

// Only these four codes have a text of their own. For another code nothing is logged here, and the
// numeric line from logOnSide is what remains in the log.
void logRefusal(const RunnerState &state, int result, const std::string &Database) {
    switch (result) {
    case LogonBadUser: RunnerLog(state, "QP Error: Invalid user name or ID"); break;
    case LogonBadPassword: RunnerLog(state, "QP Error: Invalid password"); break;
    case LogonBadDatabase:
        RunnerLog(state, "QP Error: Invalid database or directory: %s", shownDatabaseText(Database).c_str());
        break;
    case LogonNoConnection: RunnerLog(state, "QP Error: Unable to connect with mail system"); break;
    default: break;
    }
}

// One side's logon with the status action written first; logs the outcome.
bool logOnSide(RunnerState &state, int dataType, const SideSpec &side, int readflag) {
    // Action codes advance by two per data type from the side's base: calendar is 2, so its code
    // is the base plus 4. The status constants have to keep that spacing.
    int action = (readflag ? StatusActionEmailSourceLogon : StatusActionEmailTargetLogon) + 2 * dataType;
    state.status.record.ActionCode = action;
    (void)WriteSlot(state);
    int result = 0;
    if (!DoLogon(state, dataType, side.Database, side.UserId, side.Password, side.Misc, side.CheckValue, readflag,
                 &result)) {
        // The connector's own code, so the log says what went wrong.
        if (readflag) {
            RunnerLog(state, "QP Error: From logon return: %d", result);
            state.gFailed = 3;
        } else {
            RunnerLog(state, "QP Error: To logon return: %d", result);
            state.gFailed = 4;
        }
        return false;
    }
    // Also reached for a blank side in logon-test mode, where DoLogon returns 1 without calling
    // the connector.
    RunnerLog(state, readflag ? "From database logged on" : "To database logged on");
    return true;
}

} // namespace

// Email has no case of its own: it shares the default with unknown numbers.
SideSection sourceSection(int dataType) {
    switch (dataType) {
    case DataTypeContacts: return SideSection::ABFrom;
    case DataTypeCalendar: return SideSection::CalFrom;
    case DataTypeTasks: return SideSection::TaskFrom;
    default: return SideSection::EmailFrom;
    }
}

SideSection targetSection(int dataType) {
    // Relies on SideSection listing each target section directly after its source section. A value
    // inserted between the two would send the target logon to the wrong section.
    return static_cast<SideSection>(static_cast<int>(sourceSection(dataType)) + 1);
}

int logonAddressType(int dataType, std::string_view tag) {
    switch (dataType) {
    case DataTypeCalendar: return 99;
    case DataTypeTasks: return 100;
    case DataTypeContacts: break;
    default: return 0;
    }
    // The order is part of the connector's contract, because the position becomes the number:
    // "LDIF" at index 2 gives 3. Inserting a kind anywhere but at the end renumbers those after
    // it. The comparison is case-sensitive.
    static constexpr std::array<std::string_view, 18> kinds = {
        "CONTACTS", "CSV",   "LDIF", "NOTES", "EUDORA", "PEGASUS", "GROUPWISE", "NAB",  "NETSCAPE",
        "OE",       "VCARD", "TF",   "WC",    "OST",    "EWS",     "EWSR",      "IMAP", "GAPPS"};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == tag)
            return static_cast<int>(i) + 1;
    return 1;
}

int DoLogon(RunnerState &state, int dataType, const std::string &Database, const std::string &UserId,
            const std::string &Password, const std::string &Misc, int CheckValue, int readflag, int *connectorResult) {
    if (connectorResult)
        *connectorResult = 0;
    // 1. The side whose tag the logon uses; /UNDO reverses it.
    bool sourceTag = (readflag != 0) != state.switches.undo;
    // With /UNDO, readflag 1 gives true != true, so the reader's logon takes the target section;
    // readflag 0 takes the source section. Without it, readflag alone decides.
    SideSection section = sourceTag ? sourceSection(dataType) : targetSection(dataType);

    // 2. A logon test of a side with nothing given counts as done.
    if (state.settings.logonTestMode && Database.empty() && UserId.empty() && Password.empty()) {
        // The line shows LogonBadDatabase although the call returns 1, and *connectorResult keeps
        // the 0 set at the top. Misc plays no part in deciding that a side is blank.
        writeLogonTestLine(state, dataType, readflag, LogonBadDatabase, UserId, Database);
        return 1;
    }

    // 3-5. Tag, address type and the logon information.
    const SystemTagRow *row = tagRowAt(systemTagList(section), state.job.side(section).position);
    std::string tag = row ? std::string(row->tag) : std::string();
    // Must come before the tag is replaced below. An undone contacts logon with the tag "CSV"
    // keeps type 2; looked up as "MRO" it would fall back to 1.
    int adrType = logonAddressType(dataType, tag);
    if (state.switches.undo && !readflag)
        tag = "MRO";
    // The message store number travels as decimal text at the start of a zero-filled buffer that
    // the connector may overwrite.
    std::vector<char> logonInfo = textBuffer(std::to_string(state.switches.messageStore), kReservedTextSize);
    std::vector<char> tagText = textBuffer(tag, kReservedTextSize);
    std::array<std::vector<char>, 5> reserved;
    for (auto &text : reserved)
        text.assign(kReservedTextSize, '\0');
    std::vector<int> reserved5(kReserved5Size / sizeof(int), 0);

    // 6. The probe, with empty texts; a positive answer asks for the real
    //    call. Both calls share the buffers, so what a connector writes
    //    into them during the probe reaches the real call.
    std::vector<char> empty[4];
    for (auto &text : empty)
        text.assign(kLogonTextSize, '\0');
    // The second of the two flags before adrType is 0 here and 1 in the real call, which is how
    // the two calls differ besides their texts. An answer of zero skips both branches below and
    // goes straight to the outcome check.
    int result =
        com_Logon(readflag, empty[0].data(), empty[1].data(), empty[2].data(), empty[3].data(), reserved[0].data(),
                  reserved[1].data(), reserved[2].data(), reserved[3].data(), reserved5.data(), reserved[4].data(),
                  logonInfo.data(), 0, 0, adrType, tagText.data(), StatusCallback);
    if (result < 0) {
        RunnerLog(state, "QP Error: Unable to connect, see log");
    } else if (result > 0) {
        // The connector takes writable pointers, so it gets copies and the caller's strings stay
        // unchanged.
        std::vector<char> user = textBuffer(UserId, kLogonTextSize);
        std::vector<char> password = textBuffer(Password, kLogonTextSize);
        std::vector<char> database = textBuffer(Database, kLogonTextSize);
        std::vector<char> misc = textBuffer(Misc, kLogonTextSize);
        result =
            com_Logon(readflag, user.data(), password.data(), database.data(), misc.data(), reserved[0].data(),
                      reserved[1].data(), reserved[2].data(), reserved[3].data(), reserved5.data(), reserved[4].data(),
                      logonInfo.data(), CheckValue ? 1 : 0, 1, adrType, tagText.data(), StatusCallback);
    }
    // Stored before success is decided, so logOnSide can log the code of a refused logon too.
    if (connectorResult)
        *connectorResult = result;

    // 8-9. The logon-test line, then the outcome.
    if (state.settings.logonTestMode)
        writeLogonTestLine(state, dataType, readflag, result, UserId, Database);
    if (result == LogonOk)
        return 1;
    logRefusal(state, result, Database);
    return 0;
}

int LogonPair(RunnerState &state, int dataType, const SideSpec &source, const SideSpec &target) {
    // Under /UNDO both logons use the target's texts.
    const SideSpec &from = state.switches.undo ? target : source;
    // A single condition drops the target logon in both orders below, so a reversed job without a
    // target still logs on to its source.
    bool withTarget = !state.settings.inventoryMode && !state.PerFolderTargetLogon;
    if (state.switches.reverseLogon) {
        if (withTarget && !logOnSide(state, dataType, target, 0))
            return 0;
        return logOnSide(state, dataType, from, 1) ? 1 : 0;
    }
    // A failed first logon ends the pair, so the other side is not contacted and gFailed names the
    // side that failed.
    if (!logOnSide(state, dataType, from, 1))
        return 0;
    if (!withTarget)
        return 1;
    return logOnSide(state, dataType, target, 0) ? 1 : 0;
}

} // namespace qp::runner
