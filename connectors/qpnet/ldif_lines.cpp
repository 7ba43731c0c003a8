// The logical lines of LDIF files and their entry count.
#include "connectors/qpnet/ldif_lines.h"

#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "qp/com_log.h"

namespace qp::qpnet {

namespace {

// Bytes at the start of a file that decide its line ends.
constexpr std::size_t kLineEndProbeSize = 2000;

} // namespace

LdifLineReader::LdifLineReader(std::FILE *file, bool d201) : file_(file), d201_(d201) {
    std::rewind(file_);
    char probe[kLineEndProbeSize];
    const std::size_t got = std::fread(probe, 1, sizeof probe, file_);
    // Carriage-return line ends only when the probe holds one and no line
    // feed: a first line longer than the probe is no reason to read a
    // line-feed file as one line.
    const std::string_view start(probe, got);
    lineEnd_ = start.find('\n') == std::string_view::npos && start.find('\r') != std::string_view::npos ? '\r' : '\n';
    std::rewind(file_);
}

// An empty line returns true with `line` empty; false means that not one byte was left to read.
bool LdifLineReader::physical(std::string &line) {
    line.clear();
    bool any = false, warned = false;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
        any = true;
        if (c == lineEnd_)
            return true;
        if (c == '\r' && lineEnd_ == '\n')
            continue;
        // Text past the limit is still read up to the line end, so the next call starts on a fresh
        // line; `warned` keeps it to one message per line.
        if (line.size() < kLdifLineLimit - 1) {
            line += static_cast<char>(c);
        } else if (!warned) {
            com_Log("QP Warning: maximum line length reached in LDIF parse");
            warned = true;
        }
    }
    return any;
}

// The end of a logical line shows only in the line after it, so that line is read ahead and kept
// in `pending_` for the next call.
bool LdifLineReader::next(std::string &line) {
    if (havePending_) {
        line = std::move(pending_);
        havePending_ = false;
    } else if (!physical(line)) {
        return false;
    }
    std::string continuation;
    // The offset is taken before each read, since it becomes `pendingStart_` if the line turns out
    // to begin a new logical line.
    for (long start = std::ftell(file_); physical(continuation); start = std::ftell(file_)) {
        if (continuation.empty() || continuation.front() != ' ') {
            pending_ = std::move(continuation);
            pendingStart_ = start;
            havePending_ = true;
            break;
        }
        // The 1 is the leading blank, which is not copied. 63,990 characters and a continuation of
        // 10 after its blank reach 64,000, so that continuation is dropped whole.
        if (line.size() + continuation.size() - 1 >= kLdifLineLimit)
            com_Log("QP Warning: maximum line length reached in LDIF parse");
        else
            line.append(continuation, 1, std::string::npos);
    }
    // Done after unfolding, and to the first "=" wherever it stands: "member: cn=Ann" becomes
    // "member: cn: Ann", the form that dnValue also accepts.
    if (d201_) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            line[equals] = ':';
            if (equals + 1 >= line.size() || line[equals + 1] != ' ')
                line.insert(equals + 1, 1, ' ');
        }
    }
    return true;
}

long LdifLineReader::position() const { return havePending_ ? pendingStart_ : std::ftell(file_); }

// The line read ahead belongs to the old place; if kept, `next` would return it before anything at
// `where`.
void LdifLineReader::seek(long where) {
    havePending_ = false;
    pending_.clear();
    (void)std::fseek(file_, where, SEEK_SET);
}

int CountLdifEntries(const std::string &path, bool d201) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    static constexpr std::string_view kCountedEach[] = {"ldif", "groupOfNames", "pitypegroup", "orclAddressBookContact",
                                                        "pitypeperson"};
    LdifLineReader reader(file.get(), d201);
    int count = 0;
    // Keeps an entry that lists both person and inetOrgPerson at a count of 1, until the next
    // "dn:" line.
    bool personCounted = false;
    std::string line;
    while (reader.next(line)) {
        if (startsWithNoCase(line, "dn:")) {
            personCounted = false;
            continue;
        }
        if (!startsWithNoCase(line, "objectclass: "))
            continue;
        // 13 is the length of "objectclass: ". The rest must equal a class name in full, unlike
        // the prefix match of ldifObjectClass.
        const std::string_view value = std::string_view(line).substr(13);
        if (equalsNoCase(value, "person") || equalsNoCase(value, "inetOrgPerson")) {
            if (!personCounted)
                ++count;
            personCounted = true;
            continue;
        }
        for (std::string_view counted : kCountedEach)
            if (equalsNoCase(value, counted))
                ++count;
    }
    return count;
}

} // namespace qp::qpnet
