// The note of the item a writer is storing, kept in the job's folder
// against storing an item twice. Under /DEDUP the engine records an item
// as migrated only after the writer has stored it; a job killed between
// the two leaves the item stored and unrecorded, and the next run hands it
// over again. So, before the store, the writer notes the item: the folder
// it goes to (the writer's own text for it), the item's digest (the
// duplicate store's ItemDigest, which the engine's test has computed by
// then and which is the same on every run) and the place it is stored at
// (a file, a position). The next run reads what the killed run left; when
// an item of the same digest comes to the same folder, the writer looks at
// the noted place and, when the item is there, counts it written without
// storing it again.
//
// The note is one file in the job's log folder (which the next run of the
// job uses again; the work folder when there is none or it is not there),
// kept open from one
// item to the next and written over in one write at its start, so that an
// item costs no file made and removed. Its lines are
// "<folder>\t<digest>\t<place>", then "end <check>", where the check is a
// digest of the lines before it: a note cut short or mixed with an older
// one reads as none. The items a killed run left stay in the note, beside
// the item in flight, until they come again or their folder is closed;
// closing a folder drops its items, since all it took is recorded by then.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qp/message_record.h"

namespace qp::connector {

struct NotedItem {
    std::string folder; // the target folder, as the writer names it
    std::string digest; // noteDigest of the item
    std::string place;  // where the writer stored it

    bool operator==(const NotedItem &) const = default;
};

// The record's ItemDigest as 32 lower-case hexadecimal digits; "" when the
// engine computed none (all its bytes are 0: duplicate detection is off).
std::string noteDigest(const MessageRecord &record);

class ItemNote {
public:
    // `fileName`: the note's name in the job's log folder.
    explicit ItemNote(std::string fileName);
    ~ItemNote();
    ItemNote(ItemNote &&other) noexcept;
    ItemNote &operator=(ItemNote &&other) noexcept;

    // The item a killed run noted for `folder` with `digest`, taken out of
    // the note (it is not offered again); nothing when there is none. The
    // first call of a run reads the note that `workDir`'s job left.
    std::optional<NotedItem> takeLeft(const std::string &workDir, const std::string &folder, const std::string &digest);

    // Notes the item in flight in place of the one before (which the
    // engine has recorded), beside what a killed run left. False, with a
    // "QP Warning:" line, when the note cannot be written.
    bool noteInFlight(const std::string &workDir, const NotedItem &item);

    // The folder is closed: its items leave the note; the note's file is
    // removed when nothing is left in it.
    void folderClosed(const std::string &folder);

    // The note's file, as the last call resolved it ("" before any).
    const std::string &path() const { return path_; }

private:
    void load(const std::string &workDir);
    bool write();
    void closeFile();

    std::string fileName_;
    std::string path_;
    bool loaded_ = false;
    int fd_ = -1;
    std::vector<NotedItem> left_;
    std::optional<NotedItem> inFlight_;
};

// The note's text for these items (the file's content), and the items of a
// note's text; nothing when the text is not a whole note.
std::string itemNoteText(const std::vector<NotedItem> &items);
std::optional<std::vector<NotedItem>> parseItemNote(const std::string &text);

} // namespace qp::connector
