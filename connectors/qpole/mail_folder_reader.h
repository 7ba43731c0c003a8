// The Outlook Express mail reader: the messages of one mail folder, each
// written to a work-folder file, parsed into the record by the toolkit's
// RFC-822 parser and handed to the writer through the connector kit's item
// loop (without its skip-subjects step). Under /OED the folder is a store
// file: a .dbx file whose messages are block chains (dbx_blocks.h), or an
// .mbx file of messages separated by "From -" lines (a "JMF6" file begins
// with a 100-byte header). Otherwise the store library hands out the
// folder's messages with their unread state.
//
// A writer's 1235 stops the folder (ConvertFolder returns 99); a 1234 is
// reported as not written and the item is not recorded as migrated.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/kit/folder_run.h"
#include "connectors/qpole/ole_state.h"
#include "qp/connector.h"

namespace qp::qpole {

// The arguments of one ConvertFolder call that the readers use.
struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    int maxDList = 0;
    char *workDir = nullptr; // ends in "/"
};

struct ConvertResult {
    int result = 0; // 0; 1 when the store file cannot be opened; 99 stopped after a 1235
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// The messages of an .mbx file, one after the other.
class MbxReader {
public:
    // Skips the "JMF6" header, or the file's first line, and reads the line
    // that opens the first message.
    explicit MbxReader(std::FILE *file);
    // Writes the next message (its opening line and the lines up to the
    // next "From -" line, each ended by a line feed); false at the end.
    bool writeNext(std::FILE *out, bool &writeFailed);

private:
    bool readLine(std::string &line);
    std::FILE *file_;
    std::string pending_;
    bool atEnd_ = false;
};

// The mail branch of ConvertFolder for `entry`.
ConvertResult convertMailFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry);

// ConvertFolder: dispatches by the entry's FolderClass.
ConvertResult ConvertFolder(OleState &state, const ConvertRequest &request);

} // namespace qp::qpole
