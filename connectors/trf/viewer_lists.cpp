// The viewer's folder list, row texts and sorting.
#include "connectors/trf/viewer_lists.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_buffer.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/folder_walk.h"
#include "connectors/trf/session.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"

namespace qp::trf {

namespace {

// FILETIME ticks of 1602-01-01: a date before it is no date (1601 is the
// zero year of FILETIME).
constexpr std::uint64_t FirstDayAfter1601 = 365ull * 86400ull * 10000000ull;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares without regard to case (ASCII letters).
int compareNoCase(std::string_view a, std::string_view b) {
    // The shared length is compared first. If it matches, the shorter text sorts first, so "abc"
    // comes before "ABCD" and equals "ABC".
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes are compared unsigned, so bytes of non-ASCII characters sort after every ASCII
        // one. Where char is signed they would otherwise be negative and sort first.
        unsigned char x = static_cast<unsigned char>(lower(a[i])), y = static_cast<unsigned char>(lower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Cut to RowTextLimit so that the text and its NUL fit a buffer of RowTextBufferSize, which is
// that limit plus one.
std::string rowText(std::string_view text) { return cutUtf8(text, RowTextLimit); }

// Decides by the first four letters alone, so "Sent Items" and "SENT" pass, and so does
// "Sentinel". A name shorter than four characters fails before any character is read.
bool beginsWithSent(std::string_view name) {
    static constexpr std::string_view Sent = "sent";
    if (name.size() < Sent.size())
        return false;
    for (std::size_t i = 0; i < Sent.size(); ++i)
        if (lower(name[i]) != Sent[i])
            return false;
    return true;
}

// Builds the row of one stored item (AddMessageListEntry) from its pieces.
class RowBuilder : public StoredItemVisitor {
public:
    explicit RowBuilder(bool sentFolder) : sentFolder_(sentFolder) {}

    // Fills the title, party and date according to the object type. The date stays at its default
    // for contacts, since that case sets none.
    void fields(const ItemFields &stored) override {
        using qp::record::text;
        switch (stored.ObjectType) {
        case ObjectContact:
            // Entries of these two types get no row. The flag only tells addMessageListEntry to
            // drop the result; the visit itself goes on as usual.
            if (stored.EntryType == 2 || stored.EntryType == 3) {
                listed_ = false;
                break;
            }
            row_.entryTitle = rowText(text(stored.EmailAddress));
            if (!text(stored.LastName).empty() && !text(stored.FirstName).empty())
                row_.entryParty =
                    rowText(std::string(text(stored.LastName)) + ", " + std::string(text(stored.FirstName)));
            else if (!text(stored.LastName).empty())
                row_.entryParty = rowText(text(stored.LastName));
            else
                row_.entryParty = rowText(text(stored.EmailAddress));
            // Replaces the party chosen above: a list titled "Team" shows as "Team (D-List)" with
            // an empty title. The cut comes after the suffix is added, so a very long title can
            // lose it.
            if (stored.EntryType == 1) {
                row_.entryParty = rowText(std::string(text(stored.Title)) + " (D-List)");
                row_.entryTitle.clear();
            }
            break;
        case ObjectCalendar:
        case ObjectTask:
            row_.entryTitle = rowText(text(stored.Title));
            row_.entryParty = text(stored.OrganizerName).empty() ? "None" : rowText(text(stored.OrganizerName));
            row_.entryDate = qp::record::fileTime(qp::record::ticks(stored.StartDate)); // a packed field
            break;
        default:
            row_.entryTitle = rowText(text(stored.Subject));
            row_.entryParty = rowText(text(stored.SenderName));
            row_.entryDate = qp::record::fileTime(qp::record::ticks(stored.MessageDate)); // a packed field
            break;
        }
    }
    // In a sent folder the first recipient replaces the sender as the party, since the sender
    // would be the same on nearly every row. The replacement lasts only if fields() has run
    // before, because that sets the party too.
    void recipient(int, int, std::string_view name, std::string_view) override {
        if (sentFolder_ && !firstRecipientSeen_)
            row_.entryParty = rowText(name);
        firstRecipientSeen_ = true;
    }
    // Needs just the part's header: its size is added to the row's total for a part of any kind,
    // but only attachments are counted. None of the part's data is kept.
    Result<bool> partStart(int, const PartHeader &header, std::string_view) override {
        row_.entrySize += header.size;
        if (header.kind == PartAttachment)
            ++row_.entryAttachments;
        return false;
    }
    bool partData(std::span<const std::uint8_t>) override { return false; }
    Status partEnd(int) override { return Status::success(); }

    bool listed() const { return listed_; }
    MessageListEntry &row() { return row_; }

private:
    bool sentFolder_;
    // Cleared by fields() for contact entries that get no row.
    bool listed_ = true;
    // Set by the first recipient even when its name is empty, so a later recipient can't take its
    // place.
    bool firstRecipientSeen_ = false;
    MessageListEntry row_;
};

// Adds the row of the item at `offset` to the message list.
ItemRead addMessageListEntry(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                             bool sentFolder) {
    RowBuilder builder(sentFolder);
    // The visit ends in one of three ways: a bad signature, other damage, or an item read whole.
    // Only the last can add a row; the other two are logged.
    ItemVisit visit = visitStoredItem(state, file, offset, builder);
    if (visit.link.headerRead && !visit.link.signatureRead)
        com_Log("QP Warning: Invalid message signature (3)");
    else if (!visit.link.read)
        com_Log("QP Warning: damaged item at offset %llu is not listed: %s", static_cast<unsigned long long>(offset),
                visit.tooManyParts ? "more parts than an item holds" : visit.damage.c_str());
    else if (builder.listed()) {
        builder.row().entryOffset = static_cast<std::uint32_t>(offset);
        addRow(state.viewer.messageList, std::move(builder.row()), state.viewer.messageListFull, "folder list");
    }
    // Returned for damaged and unlisted items too, because the folder walk needs it to find the
    // next item.
    return visit.link;
}

} // namespace

void addRow(std::vector<MessageListEntry> &rows, MessageListEntry row, bool &warned, const char *what) {
    if (rows.size() < RowListLimit) {
        rows.push_back(std::move(row));
        return;
    }
    // The caller owns the flag and must clear it when it empties the list, as getFolderMsgList
    // does; otherwise a later overflow would go unlogged.
    if (!warned)
        com_Log("QP Warning: the viewer's %s holds %zu rows, its most; further items are not listed", what,
                RowListLimit);
    warned = true;
}

bool forEachFolderItem(SessionState &state, const FolderListEntry &entry, const ItemStep &each) {
    auto walk = FolderWalk::open(state, entry);
    if (!walk)
        return false;
    while (auto offset = walk->next()) {
        // The step has to fill this in. It is handed back to the walk as the result for this
        // offset, so a step that leaves it alone reports a default ItemRead.
        ItemRead read;
        bool goOn = each(walk->file(), *offset, read);
        // Comes before the test of goOn, so the walk also learns the result of the item at which
        // the step stopped.
        walk->itemRead(*offset, read);
        if (!goOn)
            break;
    }
    return true;
}

std::vector<FolderListEntry> foldersInChainOrder(SessionState &state) {
    std::vector<FolderListEntry> folders;
    auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
    if (!file)
        return folders;
    auto header = readHeader(*file);
    if (!header)
        return folders;
    (void)walkFolderChain(*file, *header, [&](std::uint64_t position, const FolderRecord &record) {
        FolderListEntry entry;
        entry.name = openCheckedFolderName(state.cipher, record.sealedName).name;
        entry.itemCount = static_cast<std::int32_t>(record.itemCount);
        entry.folderClass = record.folderClass;
        entry.recordPosition = position;
        folders.push_back(std::move(entry));
        return true;
    });
    // Folders of recovered items have no record in the chain, hence position 0, and are taken from
    // the session's list. Entries at position 0 without recovered items, such as the one for all
    // messages, are left out.
    for (const auto &entry : state.folderList)
        if (entry.recordPosition == 0 && !entry.recoveredItems.empty())
            folders.push_back(entry);
    return folders;
}

int getFolderMsgList(SessionState &state, int folderIndex) {
    // Emptied before the index is checked, so a bad index leaves an empty list and not the rows of
    // the folder shown before.
    state.viewer.messageList.clear();
    state.viewer.messageList.shrink_to_fit();
    state.viewer.messageListFull = false;
    if (folderIndex < 0 || static_cast<std::size_t>(folderIndex) >= state.folderList.size())
        return 0;
    // A copy, so the walk below doesn't depend on the entry staying in place in folderList.
    const FolderListEntry entry = state.folderList[static_cast<std::size_t>(folderIndex)];
    auto listFolder = [&](const FolderListEntry &folder, bool sentFolder) {
        return forEachFolderItem(state, folder,
                                 [&](const platform::ExclusiveFile &file, std::uint64_t offset, ItemRead &read) {
                                     read = addMessageListEntry(state, file, offset, sentFolder);
                                     return true;
                                 });
    };
    // The name alone doesn't decide: a stored folder of the same name has a record position and is
    // listed as an ordinary folder.
    if (entry.name == AllMessagesFolder && entry.recordPosition == 0 && entry.recoveredItems.empty()) {
        // Rows show the sender here even for items of sent folders. The first folder that can't be
        // opened ends the loop, and the rows gathered so far stay.
        for (const auto &folder : foldersInChainOrder(state))
            if (!listFolder(folder, false))
                break;
    } else {
        (void)listFolder(entry, beginsWithSent(entry.name));
    }
    return static_cast<int>(state.viewer.messageList.size());
}

std::string sizeText(std::uint32_t size) {
    char text[SizeTextBufferSize] = {};
    // Thousands are rounded down, millions to one decimal: 400 gives 1kb, 1,999 gives 1kb, 999,999
    // gives 999kb and 2,340,000 gives 2.3mb, each number padded to six places.
    if (size < 1000000)
        std::snprintf(text, sizeof text, "%6dkb", static_cast<int>(std::max<std::uint32_t>(size / 1000, 1)));
    else
        std::snprintf(text, sizeof text, "%6.1fmb", static_cast<double>(size) / 1000000.0);
    return text;
}

std::string localTimeText(FILETIME date, int daylightBias) {
    FILETIME local{};
    com_FileTimeToLocalFileTime(&date, &local);
    // Daylight time is judged on the date already made local. The bias is added as a positive
    // amount whatever its sign, so -60 and 60 give the same text.
    if (com_DateIsDST(&local, nullptr))
        com_OffsetFileTimeVal(&local, std::abs(daylightBias));
    char text[DateTextBufferSize] = {};
    com_FormatFILETIME(local, text);
    std::string out(text, boundedLength(text, sizeof text));
    // Drops the seconds with their colon: "01/02/2024 10:30:45" becomes "01/02/2024 10:30". A text
    // under three characters becomes empty, which keeps the subtraction from wrapping.
    out.resize(out.size() >= 3 ? out.size() - 3 : 0);
    return out;
}

int fetchItemData(SessionState &state, int row, const RowTexts &out, int selector) {
    const auto &rows = state.viewer.selected(selector);
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return 0;
    const MessageListEntry &entry = rows[static_cast<std::size_t>(row)];
    (void)copyToBuffer(out.party, RowTextBufferSize, entry.entryParty);
    (void)copyToBuffer(out.title, RowTextBufferSize, entry.entryTitle);
    // Such a date gives an empty text, so a row without a date doesn't show one from 1601.
    const bool noDate = qp::record::ticks(entry.entryDate) < FirstDayAfter1601;
    (void)copyToBuffer(out.date, DateTextBufferSize, noDate ? "" : localTimeText(entry.entryDate, state.daylightBias));
    (void)copyToBuffer(out.size, SizeTextBufferSize, sizeText(entry.entrySize));
    // The caller may pass null here when it doesn't want the count.
    if (out.attachments)
        *out.attachments = entry.entryAttachments;
    return 0;
}

std::string_view stripReplyPrefixes(std::string_view subject) {
    // Prefixes are looked for in an upper-case copy of the same length, so the position found
    // there also fits `subject`. The result is a view into the caller's text, not into this copy,
    // and is valid only as long as that text.
    std::string upperCopy(subject);
    for (auto &c : upperCopy)
        c = upper(c);
    const std::string_view text = upperCopy;
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && text[at] == ' ')
            ++at;
    };
    skipBlanks();
    for (;;) {
        const std::string_view rest = text.substr(at);
        // Stays 0 when no prefix matches, which ends the loop. "Re: FW: Budget" moves from 0 to 4,
        // then to 8, and leaves "Budget". "RE[2]: Hi" skips six characters and a blank; "RE[12]:
        // Hi" stays whole, as its fifth character is no bracket. The min keeps a bare "RE[2]" from
        // moving past the end.
        std::size_t skip = 0;
        if (rest.starts_with("RE:") || rest.starts_with("FW:"))
            skip = 3;
        else if (rest.starts_with("FWD:"))
            skip = 4;
        else if (rest.starts_with("RE[") && rest.size() > 4 && rest[4] == ']')
            skip = std::min<std::size_t>(6, rest.size());
        if (skip == 0)
            break;
        at += skip;
        skipBlanks();
    }
    return subject.substr(at);
}

int sortItems(SessionState &state, int key, int selector) {
    // Recorded even when the key is out of range and the rows stay unsorted.
    state.viewer.sortKey = key;
    auto &rows = state.viewer.selected(selector);
    // Half the key picks the column and its lowest bit the direction: key 5 gives column 2, the
    // date, descending.
    auto ascending = [key](const MessageListEntry &a, const MessageListEntry &b) {
        switch (key / 2) {
        case 0: return compareNoCase(a.entryParty, b.entryParty) < 0;
        case 1: return compareNoCase(stripReplyPrefixes(a.entryTitle), stripReplyPrefixes(b.entryTitle)) < 0;
        case 2: return qp::record::ticks(a.entryDate) < qp::record::ticks(b.entryDate);
        case 3: return static_cast<std::int32_t>(a.entrySize) < static_cast<std::int32_t>(b.entrySize);
        default: return a.entryAttachments < b.entryAttachments;
        }
    };
    if (key < 0 || key > 9)
        return 0;
    // Both sorts are stable, so equal rows keep their earlier order: sorting by date and then by
    // party leaves each party's rows in date order. Descending swaps the arguments instead of
    // negating the result, because a negated "less" would call equal rows less than each other,
    // which std::stable_sort doesn't allow.
    if (key % 2 == 0)
        std::stable_sort(rows.begin(), rows.end(), ascending);
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const MessageListEntry &a, const MessageListEntry &b) { return ascending(b, a); });
    return 0;
}

} // namespace qp::trf
