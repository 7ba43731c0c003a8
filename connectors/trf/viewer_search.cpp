// The viewer's search: each item read piece by piece, its texts and part
// data streamed through the matcher; part data is read only where the mode
// searches it and until the first hit.
#include "connectors/trf/viewer_search.h"

#include <string>

#include "base/text_buffer.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/stream_find.h"
#include "connectors/trf/viewer_lists.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/message_record.h"

namespace qp::trf {

namespace {

// Each call starts from a fresh StreamMatch, so a text that ends in one field and goes on in the
// next is no hit. Part data, which arrives in pieces, needs the kept match_ instead.
bool holds(std::string_view text, const StreamPattern &pattern) {
    StreamMatch match;
    return streamFind(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), pattern, match);
}

// Tests one item (SearchOneMessage) and builds its row.
class ItemSearch : public StoredItemVisitor {
public:
    // The pattern is kept by reference, so it must outlive the visitor; searchMessages holds one
    // pattern for its whole run.
    ItemSearch(const StreamPattern &pattern, int mode) : pattern_(pattern), mode_(mode) {}

    void fields(const ItemFields &stored) override {
        using qp::record::text;
        // Only the row's copy is cut. The test below runs on the full field, so a hit past byte
        // 254 of a subject still lists the item, though the row does not show the matched words.
        row_.entryTitle = cutUtf8(text(stored.Subject), RowTextLimit);
        row_.entryParty = cutUtf8(text(stored.SenderName), RowTextLimit);
        row_.entryDate = qp::record::fileTime(qp::record::ticks(stored.MessageDate)); // a packed field
        headerHit_ = holds(text(stored.Subject), pattern_) || holds(text(stored.SenderName), pattern_) ||
                     holds(text(stored.SenderAddress), pattern_) || holds(text(stored.GroupFolder), pattern_);
    }
    void exceptionsAndRecipients(std::span<const std::uint8_t> plain) override {
        StreamMatch match;
        // One header hit decides mode 0, so later texts are skipped once it is set. The test runs
        // in the other modes too, where hit() ignores its result.
        if (!headerHit_)
            headerHit_ = streamFind(plain, pattern_, match);
    }
    Result<bool> partStart(int, const PartHeader &header, std::string_view nameText) override {
        // Only the text before the first tab is searched; without a tab, find gives npos and
        // substr keeps the whole name.
        if (!headerHit_)
            headerHit_ = holds(nameText.substr(0, nameText.find('\t')), pattern_);
        if (header.kind == PartAttachment)
            ++row_.entryAttachments;
        // Size and attachment count are added before the choice to read the part, so the row is
        // complete even when no part data is read.
        row_.entrySize += header.size;
        // The match state is carried from piece to piece within one part, which finds a text split
        // between two pieces. It is reset here so that the end of one part and the start of the
        // next cannot form a hit.
        match_ = StreamMatch();
        // Mode 0 reads no part data at all. In mode 1 an attachment is skipped, and after a hit no
        // further part is read, which also keeps partData from overwriting dataHit_ with false.
        return !dataHit_ && (mode_ == 2 || (mode_ == 1 && header.kind != PartAttachment));
    }
    bool partData(std::span<const std::uint8_t> plain) override {
        dataHit_ = streamFind(plain, pattern_, match_);
        return !dataHit_;
    }
    Status partEnd(int) override { return Status::success(); }

    // Modes 1 and 2 look at part data alone: an item with the text only in its subject is no hit
    // there. For a mode outside 0 to 2, partStart refuses every part, so dataHit_ stays false.
    bool hit() const { return mode_ == 0 ? headerHit_ : dataHit_; }
    MessageListEntry &row() { return row_; }

private:
    const StreamPattern &pattern_;
    int mode_;
    bool headerHit_ = false, dataHit_ = false;
    StreamMatch match_;
    MessageListEntry row_;
};

// Tests the item at `offset`; a hit adds its row to the search results.
ItemRead searchOneMessage(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                          const StreamPattern &pattern, int mode) {
    ItemSearch search(pattern, mode);
    // A row is added only after the whole visit succeeded, so a damaged item gives a warning and
    // no row even when the text was found before the damage. The link state is returned in every
    // case, for the caller that walks the folder chain.
    ItemVisit visit = visitStoredItem(state, file, offset, search);
    if (visit.link.headerRead && !visit.link.signatureRead)
        com_Log("QP Warning: Invalid message signature (2)");
    else if (!visit.link.read)
        com_Log("QP Warning: damaged item at offset %llu is not searched: %s", static_cast<unsigned long long>(offset),
                visit.tooManyParts ? "more parts than an item holds" : visit.damage.c_str());
    else if (search.hit()) {
        search.row().entryOffset = static_cast<std::uint32_t>(offset);
        addRow(state.viewer.searchResults, std::move(search.row()), state.viewer.searchResultsFull, "search results");
    }
    return visit.link;
}

// Calls the progress callback; true when it asks to stop.
bool reportProgress(SearchProgress progress, long long done, long long total) {
    if (!progress)
        return false;
    int stop = 0;
    // Whole percents, rounded down: 3 of 8 items gives 300 / 8 = 37. A total of zero is reported
    // as 100, which avoids the division.
    progress(total > 0 ? static_cast<int>(done * 100 / total) : 100, &stop);
    return stop != 0;
}

} // namespace

int searchMessages(SessionState &state, const SearchRequest &request) {
    // The old results go before any file is opened, so a failed open leaves an empty list and not
    // the rows of the last search. Clearing the full flag lets the limit warning be given again.
    state.viewer.searchResults.clear();
    state.viewer.searchResults.shrink_to_fit();
    state.viewer.searchResultsFull = false;
    const StreamPattern pattern(request.text, request.caseSensitive);

    if (request.wholeFile) {
        long long tested = 0;
        bool stopped = false;
        for (const auto &folder : foldersInChainOrder(state)) {
            (void)forEachFolderItem(state, folder,
                                    [&](const platform::ExclusiveFile &file, std::uint64_t offset, ItemRead &read) {
                                        read = searchOneMessage(state, file, offset, pattern, request.mode);
                                        // Returning false ends the walk of this folder only;
                                        // `stopped` carries the request out of the lambda so that
                                        // the loop over the folders ends too.
                                        stopped = reportProgress(request.progress, ++tested, state.totalItems);
                                        return !stopped;
                                    });
            if (stopped)
                break;
        }
        return static_cast<int>(state.viewer.searchResults.size());
    }

    auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
    if (!file) {
        com_Log("QP Error: cannot open %s: %s", state.filePath.c_str(), file.message().c_str());
        return 0;
    }
    // The rows are copied first: the list may be rebuilt by nothing here,
    // but its offsets are all that is needed.
    std::vector<std::uint32_t> offsets;
    // Offsets and not row numbers are searched, so the results come in the order the message list
    // has now.
    for (const auto &row : state.viewer.messageList)
        offsets.push_back(row.entryOffset);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        (void)searchOneMessage(state, *file, offsets[i], pattern, request.mode);
        if (reportProgress(request.progress, static_cast<long long>(i), static_cast<long long>(offsets.size())))
            break;
    }
    return static_cast<int>(state.viewer.searchResults.size());
}

} // namespace qp::trf
