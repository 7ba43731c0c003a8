// The recording writer's record of what it received, and reading it back in
// tests (tests/connectors/README.md). The recording is a text file of lines:
//   InitWrite: folder=<name>; class=<FolderType>; result=<r>
//   Item: folder=<name>; number=<ItemNumber>; result=<WriteMsg result>
//   <Field>: <value>            every record field that holds a value
//   Recipient: type=..; name=..; address=..; status=..
//   Part: kind=..; name=..; size=<bytes of the part file>; sha1=<hex>[; charset=..][; cid=..]
//   Breakout: deleted=..; original=..; start=..; end=..[; subject=..][; location=..][; body=<sha1 of
//             BodyFile>][; second=<sha1 of SecondFile>]
//   End
//   CloseWrite: class=<FolderType>
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qp/message_record.h"
#include "tests/connectors/common/item_text.h"

namespace qp::testconnector {

// The block of one item as the writer records it. Part data is read from
// the part files in `workDir` (which ends in "/"); a part whose file cannot
// be read is recorded with "missing=1" in place of its size and digest.
std::string recordItemText(const MessageRecord &record, const std::string &workDir, const std::string &folder,
                           int itemNumber, int result);

// SHA-1 of a file's bytes in lower-case hex; nothing when it cannot be read.
std::optional<std::string> fileSha1(const std::string &path);

struct RecordedItem {
    std::string folder;
    int number = 0;
    int result = 0;
    std::map<std::string, std::string> fields; // field name -> value
    std::vector<Attributes> recipients, parts, breakouts;
    // A field's value, "" when it was not recorded.
    std::string field(const std::string &name) const;
};

struct Recording {
    std::vector<std::string> events; // the InitWrite and CloseWrite lines, in order
    std::vector<RecordedItem> items;
};

// Reads a recording file (empty when it cannot be read).
Recording readRecording(const std::string &path);

} // namespace qp::testconnector
