/*
 * Takes stock of the folders in the folder list by selecting each one on the server and storing
 * its message count, UID values and RECENT count in its entry. When a search is configured, its
 * hit count replaces the message count; the search has to follow the SELECT, since it runs on the
 * selected folder. A session lost at the SELECT, search or NOOP step either leads to a reconnect,
 * with that folder marked failed and the loop going on, or ends the inventory with -1. The helpers
 * share the connection and its receive buffer in the state, so each answer has to be read to its
 * end before the next command goes out.
 */
#include "connectors/imap/folder_inventory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/transport.h"
#include "qp/com_log.h"

namespace qp::imap {
namespace {

bool containsNoCase(std::string_view text, std::string_view what) {
    return findNoCase(text, what) != std::string_view::npos;
}

// The session was lost during the inventory of `entry`: reconnects when
// that is allowed (the folder is then marked failed) and says whether the
// inventory goes on.
bool reconnectAfterLoss(ImapState &state, FolderEntry &entry, const char *what) {
    // False tells the caller to give up. True means "go on with the next folder": the folder at
    // hand is not selected again.
    if (!canReconnect(state))
        return false;
    ++state.transport.gReconnects;
    com_Log("QP Info: connection failed on inventory%s for folder %s, attempting re-connect...", what,
            entry.SlashPath.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    (void)Reconnect(state);
    // Otherwise this field holds the RECENT count, which is 0 or more, so -1 stands apart as the
    // failure mark.
    entry.InventoryState = -1;
    return true;
}

// Parsing stops at the first non-digit: "[UIDNEXT 4392]" with the word "[UIDNEXT " gives 4392. A
// missing word gives 0. The match minds case, so callers pass an upper-case line.
std::uint32_t numberAfter(const std::string &line, std::string_view word) {
    const std::size_t at = line.find(word);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::uint32_t>(std::strtoul(line.c_str() + at + word.size(), nullptr, 10));
}

// What the SELECT of one folder said.
struct SelectAnswer {
    int exists = 0, recent = 0;
    std::uint32_t uidNext = 0, uidValidity = 0;
    bool searchFolder = false;
    bool lost = false; // the server ended the session (or the receive failed)
    std::string last;  // the tagged line
};

// A refused SELECT does not count as lost: the counts keep what was read, 0 by default, and `last`
// holds the server's words for the caller to look at.
SelectAnswer selectFolder(ImapState &state, const FolderEntry &entry) {
    std::string name = entry.MailboxName;
    EscapeLotusBackslashes(state.settings, name);
    char tag[32];
    // The running counter gives each SELECT its own tag, such as "A101-00007", also when the same
    // folder is selected twice.
    std::snprintf(tag, sizeof tag, "A101-%05d", state.folders.selectCounter++);
    const std::string command = std::string(tag) + " SELECT " + name;
    // 0 means nothing has been sent yet, so the command still has to go out in its plain form.
    if (SendSelectAsLiteral(state, command) == 0)
        (void)SendCommand(state, command);
    SelectAnswer answer;
    std::string line;
    for (;;) {
        if (ReadResponseLine(state, line) < 0) {
            answer.lost = true;
            return answer;
        }
        const std::string upper = upperAscii(line);
        if (upper.rfind("* BYE", 0) == 0) {
            answer.lost = true;
            return answer;
        }
        // The number starts after "* ", hence the offset of 2: "* 172 EXISTS" gives 172.
        if (upper.find("EXISTS") != std::string::npos && upper.size() > 2)
            answer.exists = std::atoi(upper.c_str() + 2);
        else if (upper.find("RECENT") != std::string::npos && upper.size() > 2)
            answer.recent = std::atoi(upper.c_str() + 2);
        if (upper.find("[UIDNEXT") != std::string::npos)
            answer.uidNext = numberAfter(upper, "[UIDNEXT ");
        if (upper.find("[UIDVALIDITY") != std::string::npos)
            answer.uidValidity = numberAfter(upper, "[UIDVALIDITY ");
        if (!state.settings.d238 && upper.find("NOT SUPPORTED ON SEARCH FOLDERS") != std::string::npos)
            answer.searchFolder = true;
        if (upper.rfind("A101", 0) == 0) {
            answer.last = line;
            return answer;
        }
    }
}

} // namespace

void KeepAliveIfDue(ImapState &state, MessageRecord *record, std::chrono::steady_clock::time_point &last) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < state.transport.keepAliveInterval)
        return;
    // Moved on even when the checks below skip the callback, so the next look comes a full
    // interval later.
    last = now;
    if (!state.transport.gKeepAlive || state.settings.qpGui || !state.saved.gStatusCallback)
        return;
    char text[] = "keepalive";
    int out1 = 0, out2 = 0, stop = 0;
    (void)state.saved.gStatusCallback(record, text, 0, &out1, &out2, &stop);
}

// Returns 1 when it has sent the whole SELECT itself, and 0 when it has sent nothing and the
// caller must. Only a name with a '"' inside goes out as a literal: `SELECT "a\"b"` becomes
// `SELECT {3}` followed by `a"b`.
int SendSelectAsLiteral(ImapState &state, std::string_view command) {
    if (state.settings.gGroupWiseImap)
        return 0;
    const std::size_t select = command.find(" SELECT ");
    if (select == std::string_view::npos)
        return 0;
    std::string_view name = command.substr(select + 8);
    const bool wasQuoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
    if (wasQuoted)
        name = name.substr(1, name.size() - 2);
    if (name.find('"') == std::string_view::npos)
        return 0;
    // The name itself: a quoted string loses the escapes it carried.
    std::string raw;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // Skips the escaping backslash and keeps the character after it. In an unquoted name a
        // backslash is an ordinary character and stays.
        if (wasQuoted && name[at] == '\\' && at + 1 < name.size())
            ++at;
        raw += name[at];
    }
    // The length counts the bytes after unescaping, because exactly those follow as the literal.
    const std::string head = std::string(command.substr(0, select)) + " SELECT {" + std::to_string(raw.size()) + "}";
    (void)SendCommand(state, head);
    // A server answers the "{n}" line before it takes the literal's bytes, so one line is read
    // between the two sends.
    std::string line;
    (void)ReadResponseLine(state, line);
    (void)SendCommand(state, raw);
    return 1;
}

// `exists` and `lost` are only ever set to 1, not cleared, so callers start them at 0. An answer
// such as "A105 NO Mailbox already exists" sets `exists` and returns 0.
int ReadCreateResponse(ImapState &state, std::string_view tag, int &exists, int &lost, std::string *lastLine) {
    std::string line;
    for (;;) {
        if (ReadResponseLine(state, line) < 0) {
            lost = 1;
            break;
        }
        if (containsNoCase(line, tag))
            break;
    }
    static const char *const kExists[] = {"exists",    "error creating",   "could not create",          "same name",
                                          "no create", "Duplicate folder", "Folder name is not allowed"};
    for (const char *phrase : kExists)
        if (containsNoCase(line, phrase))
            exists = 1;
    if (lastLine)
        *lastLine = line;
    return containsNoCase(line, "ok") ? 1 : 0;
}

// Returns the number of hits, 0 when no "* SEARCH" line came, or -1 when the server said BYE. The
// answer's text stays in gSearchResults, ended by a NUL.
int RunImapSearch(ImapState &state) {
    TransportState &t = state.transport;
    std::vector<char> &results = state.logon.gSearchResults;
    if (results.size() < kSearchResultsLimit + 1)
        results.assign(kSearchResultsLimit + 1, '\0');
    std::size_t collected = 0;
    results[0] = '\0';
    (void)SendCommand(state, "A106 SEARCH " + state.settings.gImapSearch);
    bool keeping = true;
    for (;;) {
        const int received = FillReceiveBuffer(state);
        if (received <= 0)
            break;
        const std::string_view chunk(t.gTransferBuffer.data(), static_cast<std::size_t>(received));
        if (chunk.find("* BYE") != std::string_view::npos) {
            t.gTransferLength = t.gTransferPos = 0;
            return -1;
        }
        // A chunk that would reach the limit is dropped whole, as are all after it, so the hits
        // are then counted from the part kept so far.
        if (keeping && collected + chunk.size() >= kSearchResultsLimit) {
            com_Log("QP Warning: search results too large");
            keeping = false;
        }
        if (keeping) {
            std::memcpy(results.data() + collected, chunk.data(), chunk.size());
            collected += chunk.size();
            results[collected] = '\0';
        }
        // Past the limit the answer is still read to its tagged line, so
        // the next command does not take its rest for its own answer.
        if (chunk.find("A106 ") != std::string_view::npos)
            break;
    }
    // The loop took its bytes straight from gTransferBuffer, so length and position go back to 0
    // to mark them as used up.
    t.gTransferLength = 0;
    t.gTransferPos = 0;
    const std::string_view data(results.data(), collected);
    if (data.find("BAD") != std::string_view::npos)
        com_Log("QP Warning: Invalid IMAPSEARCH parameter");
    const std::size_t search = findNoCase(data, "* SEARCH");
    if (search == std::string_view::npos) {
        com_Log("QP Warning: no search results returned");
        results[0] = '\0';
        return 0;
    }
    int hits = 0;
    // Starts right behind the 8 characters of "* SEARCH" and counts one blank per number: "*
    // SEARCH 2 84 882" gives 3, a bare "* SEARCH" gives 0.
    for (std::size_t at = search + 8; at < data.size() && data[at] != '\r'; ++at)
        if (data[at] == ' ')
            ++hits;
    return hits;
}

// Returns 0, 1 when a folder reached the message limit (checked only under d321), or -1 when the
// session was lost for good.
int TakeFolderInventory(ImapState &state) {
    ImapSettings &s = state.settings;
    auto &list = state.folders.FolderList;
    int result = 0;
    auto lastKeepAlive = std::chrono::steady_clock::now();
    for (FolderEntry &entry : list) {
        if (s.gLocalDebug) {
            entry.ItemCount = 1;
            continue;
        }
        KeepAliveIfDue(state, nullptr, lastKeepAlive);
        SelectAnswer answer = selectFolder(state, entry);
        // Some servers refuse to select a folder that is not subscribed, so it is subscribed and
        // selected once more; if that is refused, the first answer stands.
        if (!answer.lost && containsNoCase(answer.last, "not subscribed")) {
            (void)SendCommand(state, "A107 SUBSCRIBE " + entry.MailboxName);
            int exists = 0, lost = 0;
            if (ReadCreateResponse(state, "A107", exists, lost) == 1)
                answer = selectFolder(state, entry);
        }
        if (answer.lost) {
            if (reconnectAfterLoss(state, entry, ""))
                continue;
            com_Log("QP Error: IMAP server disconnected (2)");
            return -1;
        }
        int count = answer.exists;
        if (!s.gImapSearch.empty()) {
            count = RunImapSearch(state);
            if (count < 0) {
                if (reconnectAfterLoss(state, entry, " (search)"))
                    continue;
                com_Log("QP Error: server disconnect at IMAP SEARCH");
                return -1;
            }
        }
        if (s.gZimbra) {
            (void)SendCommand(state, "A9999 NOOP");
            std::string line;
            if (ReadResponseLine(state, line) < 0 || line.rfind("* BYE", 0) == 0) {
                if (reconnectAfterLoss(state, entry, " (NOOP)"))
                    continue;
                com_Log("QP Error: server disconnect on NOOP");
                return -1;
            }
        }
        // Stored only after every step went through, so a folder lost on the way gets none of
        // these values.
        entry.ItemCount = count;
        entry.UidNext = answer.uidNext;
        entry.UidValidity = answer.uidValidity;
        entry.InventoryState = answer.recent;
        entry.SearchFolder = answer.searchFolder ? 1 : 0;
        if (s.d321 && count >= kFolderMessageLimit) {
            result = 1;
            com_Log("QP Info: folder has %lu+ messages: %s", static_cast<unsigned long>(kFolderMessageLimit),
                    entry.FolderPath.c_str());
        }
    }
    // Search folders are removed after the loop, since erasing inside it would invalidate the
    // loop's iterators. An inventory that ended with -1 leaves them in the list.
    if (!s.d238)
        std::erase_if(list, [](const FolderEntry &entry) { return entry.SearchFolder != 0; });
    return result;
}

} // namespace qp::imap
