// The logical lines of an LDIF file (`ReadLdifLine`) and the entry count
// that a logon reports for an LDIF folder (`CountLdifEntries`).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qp::qpnet {

// Most characters of a logical LDIF line.
inline constexpr std::size_t kLdifLineLimit = 64000;

// `ReadLdifLine` over an open LDIF file. Line ends are carriage returns
// when the file's first 2,000 bytes hold one and no line feed, else line
// feeds (carriage returns are then dropped). A physical line is read whole up to the limit;
// every following line that begins with a blank continues the logical
// line without that blank. A continuation that would make the line reach
// the limit is dropped with "QP Warning: maximum line length reached in
// LDIF parse", and so is the part of a physical line past the limit. A
// last line without a line end is read too. With `d201` the first "=" of
// a logical line becomes ":" and a blank (unless a blank follows it).
class LdifLineReader {
public:
    // `file` stays the caller's; it is read from its start.
    LdifLineReader(std::FILE *file, bool d201);
    // The next logical line into `line`; false at the end of the file.
    bool next(std::string &line);
    // Where the next logical line begins, for `seek`.
    long position() const;
    // Goes back (or on) to a place that `position` gave.
    void seek(long where);

private:
    // The next physical line; false at the end of the file.
    bool physical(std::string &line);

    std::FILE *file_;
    bool d201_;
    char lineEnd_ = '\n';
    bool havePending_ = false;
    long pendingStart_ = 0;
    std::string pending_;
};

// `CountLdifEntries`: a "dn:" line starts an entry; the first
// "objectclass: person" or "objectclass: inetOrgPerson" line of an entry
// counts 1, and every "objectclass: ldif", "groupOfNames", "pitypegroup",
// "orclAddressBookContact" or "pitypeperson" line counts 1 (names and
// classes in any case). 0 for a file that cannot be opened or is empty.
int CountLdifEntries(const std::string &path, bool d201);

} // namespace qp::qpnet
