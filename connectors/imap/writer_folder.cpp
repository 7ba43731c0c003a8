// The writer's target folders: renaming, modified UTF-7 and CREATE.
#include "connectors/imap/writer_folder.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/imap/folder_inventory.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/worldclient_writer.h"
#include "platform/codepage.h"
#include "qp/com_log.h"
#include "qp/message_record.h"

namespace qp::imap {
namespace {

// The longest level after encoding, and the longest target name.
constexpr std::size_t kEncodedLevelLimit = 2047;
constexpr std::size_t kTargetNameLimit = 1023;

bool isBlank(char c) { return c == ' '; }

void cutTrailingBlanks(std::string &text) {
    while (!text.empty() && isBlank(text.back()))
        text.pop_back();
}

void replaceEach(std::string &text, std::string_view characters, char with) {
    for (char &c : text)
        if (characters.find(c) != std::string_view::npos)
            c = with;
}

// Gmail's own folders under the names mail systems commonly give them.
std::string gmailSpecialFolder(const std::string &name) {
    struct Mapping {
        const char *source;
        const char *target;
    };
    static const Mapping kMappings[] = {
        {"Sent Mail", "[Gmail]/Sent Mail"}, {"Sent", "[Gmail]/Sent Mail"}, {"Sent Items", "[Gmail]/Sent Mail"},
        {"Trash", "[Gmail]/Trash"},         {"Spam", "[Gmail]/Spam"},      {"Junk", "[Gmail]/Spam"},
        {"Junk Email", "[Gmail]/Spam"},     {"Drafts", "[Gmail]/Drafts"},
    };
    for (const Mapping &mapping : kMappings)
        if (equalsNoCase(name, mapping.source))
            return mapping.target;
    return name;
}

// The levels of a "^" path; empty levels (a doubled or trailing "^") are
// left out, since CREATE cannot make a folder without a name.
std::vector<std::string> splitLevels(std::string_view path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t caret = path.find('^', start);
        std::string level(path.substr(start, caret == std::string_view::npos ? std::string_view::npos : caret - start));
        if (!level.empty())
            levels.push_back(level);
        if (caret == std::string_view::npos)
            break;
        start = caret + 1;
    }
    return levels;
}

// Modified base64 (RFC 3501): the standard alphabet with "," for "/".
void appendModifiedBase64(const std::u16string &units, std::string &out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::vector<unsigned char> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    }
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const unsigned group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // No padding: the remaining one or two bytes give two or three characters.
    const std::size_t rest = bytes.size() - at;
    if (rest == 1) {
        const unsigned group = bytes[at] << 16;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
    } else if (rest == 2) {
        const unsigned group = (bytes[at] << 16) | (bytes[at + 1] << 8);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
    }
}

// The folder text of a CREATE or APPEND: the name in double quotes, the
// primary namespace in front of it inside the quotes.
std::string quotedFolder(const ImapSettings &settings, const std::string &path) {
    return "\"" + settings.gPrimaryNamespace + path + "\"";
}

struct CreateAnswer {
    bool ok = false;
    bool exists = false;
    bool lost = false;
    std::string line; // the tagged answer line
};

// Sends "<tag> CREATE <folder>" and reads its answer; a connection lost on
// the way is reconnected (counted against the reconnect limit) and the
// CREATE sent again. `lost` stays set when no reconnect restored it.
CreateAnswer createFolder(ImapState &state, const char *tag, const std::string &folder) {
    CreateAnswer answer;
    for (;;) {
        int exists = 0, lost = 0;
        const std::string command = std::string(tag) + " CREATE " + folder;
        if (SendCommand(state, command) < 0)
            lost = 1;
        answer.line.clear();
        const int ok = lost ? 0 : ReadCreateResponse(state, tag, exists, lost, &answer.line);
        answer.ok = ok == 1 && !lost;
        answer.exists = exists == 1;
        answer.lost = lost == 1;
        if (!answer.lost || !canReconnect(state))
            return answer;
        ++state.transport.gReconnects;
        if (Reconnect(state) != 0)
            return answer;
    }
}

bool nameNotAllowed(const CreateAnswer &answer) {
    return findNoCase(answer.line, "create failure: NAME NOT ALLOWED") != std::string::npos;
}

void sendNoop(ImapState &state) {
    if (SendCommand(state, "A9999 NOOP") < 0)
        return;
    int exists = 0, lost = 0;
    (void)ReadCreateResponse(state, "A9999", exists, lost);
}

// The prefix a record's GroupFolder gives (the /GN value, or a root name
// that a source file carries) made fit for a quoted mailbox name by the
// name's own rules: "&" as "&-", a double quote as "'", a backslash as "-"
// and a control character as "-". The delimiter stays: it parts the
// prefix's levels.
std::string cleanPrefix(const ImapSettings &s, const std::string &prefix) {
    std::string cleaned;
    for (char c : prefix) {
        const auto byte = static_cast<unsigned char>(c);
        if (s.gDelimiter.find(c) != std::string::npos)
            cleaned += c;
        else if (byte < 0x20 || byte == 0x7F || c == '\\')
            cleaned += '-';
        else if (c == '"')
            cleaned += '\'';
        else if (c == '&')
            cleaned += "&-";
        else
            cleaned += c;
    }
    return cleaned;
}

// Each level of a prefix (parted by the delimiter) in modified UTF-7.
std::string encodePrefixLevels(const ImapSettings &s, const std::string &prefix) {
    if (s.gDelimiter.empty()) {
        std::string level = prefix;
        EncodeFolderLevelUtf7(level);
        return level;
    }
    std::string encoded;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = prefix.find(s.gDelimiter, start);
        std::string level = prefix.substr(start, at == std::string::npos ? std::string::npos : at - start);
        EncodeFolderLevelUtf7(level);
        encoded += level;
        if (at == std::string::npos)
            return encoded;
        encoded += s.gDelimiter;
        start = at + s.gDelimiter.size();
    }
}

int createFlat(ImapState &state, const std::string &prefix, const std::vector<std::string> &levels) {
    const ImapSettings &s = state.settings;
    std::string name;
    for (std::string level : levels) {
        EncodeFolderLevelUtf7(level);
        if (!name.empty())
            name += s.gDelimiter;
        name += level;
    }
    cutTrailingBlanks(name);
    std::string path = prefix.empty() ? name : encodePrefixLevels(s, prefix) + s.gDelimiter + name;
    const std::string folder = quotedFolder(s, cutUtf8(path, kTargetNameLimit));
    const CreateAnswer answer = createFolder(state, "A105", folder);
    if (!answer.ok && !answer.exists) {
        com_Log("QP Warning: B. Unable to create folder: %s", folder.c_str());
        return 1;
    }
    state.writer.gAppendTarget = folder;
    return 0;
}

int createByLevel(ImapState &state, const std::vector<std::string> &levels) {
    const ImapSettings &s = state.settings;
    const bool lotus = s.gLotusLiveTarget;
    std::string path;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        std::string level = levels[i];
        EncodeFolderLevelUtf7(level);
        if (lotus && !path.empty())
            path += s.gDelimiter;
        path += level;
        // Each parent goes with a trailing delimiter, the hint for a
        // folder that will hold folders (but on Gmail and LotusLive).
        if (!s.gGmail && !lotus)
            path += s.gDelimiter;
        cutTrailingBlanks(path);
        const std::string folder = quotedFolder(s, path);
        if (s.gGmail)
            path += s.gDelimiter;
        CreateAnswer answer = createFolder(state, "A103", folder);
        // Some servers (Dovecot with "&" or non-ASCII letters in the name)
        // refuse a name that ends with the delimiter: the parent is then
        // created without it, or every folder below it would be lost.
        if (!answer.ok && !answer.exists && !answer.lost && path.ends_with(s.gDelimiter) &&
            path.size() > s.gDelimiter.size())
            answer = createFolder(state, "A103", quotedFolder(s, path.substr(0, path.size() - s.gDelimiter.size())));
        if (answer.lost)
            break; // no way back: the last level is tried and reports the failure
        if (!answer.ok && !answer.exists) {
            com_Log("QP Warning: C. Unable to create folder: %s", folder.c_str());
            return 1;
        }
    }
    std::string level = levels.back();
    EncodeFolderLevelUtf7(level);
    if (lotus && !path.empty())
        path += s.gDelimiter;
    path += level;
    if (s.noMix)
        path += s.gDelimiter + "Messages";
    bool retried = false;
    for (;;) {
        cutTrailingBlanks(path);
        const std::string folder = quotedFolder(s, path);
        const CreateAnswer answer = createFolder(state, "A104", folder);
        if (!answer.ok) {
            if (!answer.lost && !retried && nameNotAllowed(answer)) {
                retried = true;
                path += "_Migrated";
                com_Log("QP Info: name not allowed, retrying with %s", path.c_str());
                continue;
            }
            if (!answer.exists) {
                com_Log("QP Warning: D. Unable to create folder: %s", folder.c_str());
                return 1;
            }
        }
        if (answer.exists)
            sendNoop(state);
        state.writer.gAppendTarget = folder;
        return 0;
    }
}

} // namespace

std::string CleanTargetFolderName(const ImapSettings &s, const std::string &folderName) {
    std::string name = folderName;
    for (char &c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A control character could end the command line it is sent in.
        if (byte < 0x20 || byte == 0x7F)
            c = '-';
        else if (c == '.' && !s.d176)
            c = '_';
    }
    if (s.gGmail)
        replaceEach(name, "#!$%()*/\\<>@{}", '-');
    if (s.d168)
        std::erase(name, '_');
    if (s.gGmail) {
        std::string single;
        for (char c : name)
            if (!(isBlank(c) && !single.empty() && isBlank(single.back())))
                single += c;
        name = single;
        cutTrailingBlanks(name);
    }
    if (s.d49 > 0) {
        std::size_t start = 0;
        for (int dropped = 0; dropped < s.d49; ++dropped) {
            const std::size_t caret = name.find('^', start);
            if (caret == std::string::npos)
                break;
            start = caret + 1;
        }
        name.erase(0, start);
    }
    if (!name.empty() && name.front() == '^')
        name.erase(0, 1);
    if (s.ic) {
        const std::size_t dash = name.find(" - ");
        if (dash != std::string::npos)
            name[dash + 1] = '_';
    }
    if (s.noFolderSpace)
        replaceEach(name, " ", '_');
    std::string escaped;
    for (char c : name) {
        if (c == '&')
            escaped += "&-";
        else if (c == '"')
            escaped += '\'';
        else if (c == '/' || c == '\\')
            escaped += '-';
        else
            escaped += c;
    }
    escaped = cutUtf8(escaped, kTargetNameLimit);
    if (s.d61)
        replaceEach(escaped, "'()\"/.", '-');
    if (s.gGmail)
        escaped = gmailSpecialFolder(escaped);
    return escaped;
}

void EncodeFolderLevelUtf7(std::string &level) {
    bool wide = false;
    for (char c : level)
        if (static_cast<unsigned char>(c) >= 0x80)
            wide = true;
    if (!wide)
        return;
    // The "&-" pairs the cleaning wrote stand for one "&" each.
    std::string plain;
    for (std::size_t at = 0; at < level.size(); ++at) {
        plain += level[at];
        if (level[at] == '&' && at + 1 < level.size() && level[at + 1] == '-')
            ++at;
    }
    std::u16string units;
    if (platform::isValidUtf8(plain)) {
        units = platform::utf8ToUtf16(plain);
    } else {
        for (char c : plain)
            units += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    std::string out;
    std::u16string run;
    const auto flush = [&] {
        if (run.empty())
            return;
        out += '&';
        appendModifiedBase64(run, out);
        out += '-';
        run.clear();
    };
    for (char16_t unit : units) {
        if (unit >= 0x20 && unit <= 0x7E) {
            flush();
            out += static_cast<char>(unit);
            if (unit == u'&')
                out += '-';
        } else {
            run += unit;
        }
    }
    flush();
    level = out.size() > kEncodedLevelLimit ? out.substr(0, kEncodedLevelLimit) : out;
}

int InitWrite(ImapState &state, const MessageRecord *record, const std::string &folderName, int folderType) {
    const ImapSettings &s = state.settings;
    if (folderType == 3)
        return 0;
    if (folderType == 1 || folderType == 2) {
        return InitWorldClientWrite(state, folderType);
    }
    if (s.gDebug)
        com_Log("debug: at InitWrite: %s|", folderName.c_str());
    const std::string name = CleanTargetFolderName(s, folderName);

    std::string prefix;
    if (record && record->Fields.GroupFolder[0] != '\0') {
        const std::string group(record->Fields.GroupFolder,
                                strnlen(record->Fields.GroupFolder, sizeof record->Fields.GroupFolder));
        if (!equalsNoCase(group, "root"))
            prefix = group;
    }
    if (s.courier)
        prefix = prefix.empty() ? "INBOX" : "INBOX" + s.gDelimiter + prefix;
    prefix = cleanPrefix(s, prefix);

    if (s.d123)
        return createFlat(state, prefix, splitLevels(name));

    std::string path = name;
    if (!prefix.empty()) {
        for (char &c : prefix)
            if (s.gDelimiter.find(c) != std::string::npos)
                c = '^';
        path = prefix + "^" + name;
    }
    const std::vector<std::string> levels = splitLevels(path);
    if (levels.empty()) {
        com_Log("QP Warning: D. Unable to create folder: \"%s\"", folderName.c_str());
        return 1;
    }
    return createByLevel(state, levels);
}

} // namespace qp::imap
