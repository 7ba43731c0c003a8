// What the three WorldClient readers share: the record of the item being
// read with its notes and attachments, the file's text mode, and the steps
// at an item's end (duplicate test, attachment preparation, the writer,
// the migrated record, the report).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/imap/worldclient_reader.h"

namespace qp::imap {

class WorldClientItems {
public:
    // `folder` is the duplicate test's folder text ("Contacts", "Calendar",
    // "Tasks").
    WorldClientItems(const WorldClientRequest &request, std::string folder);

    MessageRecord &record() { return *request_.record; }
    const WorldClientRequest &request() const { return request_; }
    const std::string &folder() const { return folder_; }
    // The file's name without ".mrk".
    std::string fileName() const;

    // The file's texts are UTF-8 (/UTF8, or a line saying so was seen).
    bool utf8() const { return utf8_; }
    void noteEncoding(std::string_view line);
    // An element's text, in this file's encoding.
    std::string text(std::string_view line, std::size_t limit, std::FILE *file) const;

    // The item's notes (its body): "<Comment>" texts.
    std::string notes;
    void storeNotes();

    // Attachments: "<Filename>", "<LocalFile>", and at "</Attachment>" the
    // part made from the local file in the "_attachments" folder beside
    // the data file.
    std::string attachmentName, attachmentFile;
    void endAttachment();

    // The steps at an item's end.
    bool isDuplicate();
    // com_AttachSize; false when the detach folder became unwritable (the
    // folder ends).
    bool prepareAttachments();
    // Hands the record to the writer: the reason to report (0, or 6 when
    // the writer refused it); a written item is recorded and counted.
    int write();
    // Frees the item, reports it with `reason` and readies the record for
    // the next item; false when the runner asked to stop.
    bool report(int reason);
    // Clears the whole record (a duplicate or an entry out of range).
    void clearRecord();

    int itemsOut = 0;
    bool ended = false; // the folder cannot go on

private:
    const WorldClientRequest &request_;
    std::string folder_;
    bool utf8_ = false;
};

} // namespace qp::imap
