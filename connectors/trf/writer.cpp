// Folders and items of the writer, and the split.
#include "connectors/trf/writer.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/kit/failure.h"
#include "connectors/trf/chain_repair.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/interrupted_item.h"
#include "connectors/trf/session.h"
#include "connectors/trf/stored_item.h"
#include "platform/clock.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::trf {

namespace {

std::string itemLabel(const MessageRecord &record) {
    return "\"" + std::string(qp::record::text(record.Fields.Subject)) + "\"";
}

std::string_view fileNamePart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What the writer knows of the open file is asked of the file again.
void forgetFileState(WriterState &writer) {
    // Both cached values describe the one file that is open, so they are dropped whenever that
    // file is closed, another is opened or a write to it failed.
    writer.fileEnd.reset();
    writer.lastItemHeader.reset();
}

// Closes the file after a failure while a folder is open.
void abandonFolder(SessionState &state) {
    (void)state.writer.file.close();
    forgetFileState(state.writer);
}

// Continues in the next split file: closes this one, creates the next with
// the session's password and opens the same folder in it.
Status splitFile(SessionState &state) {
    (void)closeFolder(state);
    auto exists = [](const std::string &name) {
        // The error code overload does not throw; a name that cannot be examined counts as not
        // existing.
        std::error_code error;
        return std::filesystem::exists(name, error);
    };
    SplitName next = nextSplitName(state.filePath, state.writer.splitCounter, exists);
    state.writer.splitCounter = next.nextCounter;
    if (createTransportFile(state, next.path, state.password) != 0)
        return Status::failure("cannot create the split file " + next.path);
    // From here state.filePath names the new file, and openFolder below opens whatever file it
    // names.
    com_Log("QP Warning: TRF full, continuing in %s", state.filePath.c_str());
    if (state.statusCallback) { // the job names the file in its result
        std::string said = "output continues in " + state.filePath;
        std::vector<char> text(said.begin(), said.end());
        text.push_back('\0');
        int out1 = 0, out2 = 0, stop = 0;
        (void)state.statusCallback(nullptr, text.data(), 0, &out1, &out2, &stop);
    }
    // closeFolder leaves the current name and class in place, so the same folder can be opened
    // again. The task folder stands in when no name was set.
    std::string folder = state.writer.currentFolderName;
    int folderClass = state.writer.currentFolderClass;
    if (folder.empty()) {
        folder = state.taskFolderName;
        folderClass = FolderTasks;
    }
    if (openFolder(state, folder, folderClass) != 0)
        return Status::failure("cannot open folder " + folder + " in the split file " + state.filePath);
    return Status::success();
}

} // namespace

// Strips ".trf" in any case and, for a counter above 2, the last dash and what follows it. With
// counter 3, "/out/mail-2.trf" gives "/out/mail"; with counter 2, "/out/my-mail.trf" gives
// "/out/my-mail", as that dash belongs to the name. A dash in a folder, as in "/a-b/mail.trf",
// lies before nameAt and is never cut at.
std::string splitBaseName(std::string_view path, int counter) {
    std::string base(path);
    std::size_t nameAt = base.size() - fileNamePart(base).size();
    if (base.size() - nameAt >= 4 && equalsNoCase(std::string_view(base).substr(base.size() - 4), ".trf"))
        base.resize(base.size() - 4);
    if (counter > 2) {
        std::size_t dash = base.rfind('-');
        if (dash != std::string::npos && dash >= nameAt)
            base.resize(dash);
    }
    return base;
}

// Makes a folder ready for storeItem: opens the session's file, checks that it is the right one,
// then looks for the folder by class and name along the chain and appends a new record when there
// is none. writer.file takes over the handle only on success; every failure after the open goes
// through `fail`, which closes it. Returns 0 when open, 1 otherwise.
int openFolder(SessionState &state, std::string_view requestedName, int folderClass) {
    debugLog(state, "at TRF InitFolder, type=" + std::to_string(folderClass) + ", name=" + std::string(requestedName));
    // The cut comes before the search, so a name that is too long finds the folder made for it
    // earlier instead of adding another.
    std::string name = cutUtf8(requestedName, FolderNameLimit);
    if (name.size() < requestedName.size())
        com_Log("QP Warning: folder name cut to %zu characters: %s", FolderNameLimit, name.c_str());
    WriterState &writer = state.writer;
    writer.currentFolderName = name;
    writer.currentFolderClass = folderClass;
    forgetFileState(writer);
    writer.interruptedCandidate = 0;

    auto opened = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadWriteExisting);
    if (!opened) {
        com_Log("QP Error: cannot open the Transport File for folder %s: %s", name.c_str(), opened.message().c_str());
        return 1;
    }
    auto fail = [&](const std::string &reason) {
        com_Log("QP Error: cannot open folder %s: %s", name.c_str(), reason.c_str());
        (void)opened->close();
        return 1;
    };
    auto header = readHeader(*opened);
    if (!header)
        return fail(header.message());
    // The file is opened by path again and another file may lie there by now. The salt in its
    // header is compared with the one the session knows; without a known header the file is
    // refused.
    if (!state.headerKnown || !std::equal(header->salt().begin(), header->salt().end(), state.header.salt().begin()))
        return fail(state.filePath + " is not the file the session logged on to");
    header->setLastOpened(platform::clock().nowTicks());
    // The new time is only in memory here. It reaches the file with the next header write, at the
    // latest in closeFolder.
    state.header = *header;
    // Once per session, before anything is appended: a run that stopped
    // while writing this file left it for this one to continue.
    if (!writer.fileChecked) {
        if (Status repaired = repairForAppending(state, *opened, state.header); !repaired)
            return fail(repaired.message());
        // Set only after a successful repair, so a failed one is tried again at the next opening.
        writer.fileChecked = true;
    }

    bool found = false;
    std::uint64_t lastPosition = 0;
    FolderRecord last;
    Status walked = walkFolderChain(*opened, state.header, [&](std::uint64_t position, const FolderRecord &record) {
        // Class and name must both match: the same name under another class is a different folder.
        if (record.folderClass == folderClass && openFolderName(state.cipher, record.sealedName) == name) {
            writer.folderRecord = record;
            writer.folderRecordPosition = position;
            found = true;
            return false;
        }
        // If no record matches, these two end up holding the tail of the chain, to which a new
        // folder is linked. A position of 0 means that the chain is empty, as the header lies
        // there.
        lastPosition = position;
        last = record;
        return true;
    });
    if (!walked)
        return fail(walked.message());
    // Entered whether or not the folder is found, so a folder this run creates counts as opened.
    // When it is reopened, its last item is this run's own and must not be taken for the leftover
    // of an interrupted run.
    const bool firstOpening = writer.openedFolders.emplace(folderClass, name).second;
    if (found) {
        if (state.switches.dedup && firstOpening)
            writer.interruptedCandidate = writer.folderRecord.lastItem;
        writer.file = std::move(*opened);
        return 0;
    }

    auto end = opened->size();
    if (!end)
        return fail(end.message());
    std::uint64_t position = *end;
    if (position + FolderRecordSize > FileSizeLimit)
        return fail("the file has no room for another folder below 4 GiB");
    FolderRecord record;
    record.folderClass = static_cast<std::uint16_t>(folderClass);
    record.sealedName = sealFolderName(state.cipher, name);
    // An empty folder's firstItem points just behind its own record. storeItemInFile replaces it
    // when the first item is stored, and tells an empty folder by lastItem being 0, not by this
    // field.
    record.firstItem = static_cast<std::uint32_t>(position + FolderRecordSize);
    if (Status written = opened->writeAt(position, encodeFolderRecord(record)); !written)
        return fail(written.message());
    Status linked;
    // The record is written before anything points to it, so a stop in between leaves the chain
    // intact. The link then goes into the last folder's record or, for the first folder, into the
    // file header.
    if (lastPosition != 0) {
        last.nextFolder = static_cast<std::uint32_t>(position);
        linked = opened->writeAt(lastPosition, encodeFolderRecord(last));
    } else {
        state.header.setFirstFolder(static_cast<std::uint32_t>(position));
        linked = opened->writeAt(0, state.header.bytes);
    }
    if (!linked) {
        (void)opened->truncate(position);
        return fail(linked.message());
    }
    writer.folderRecord = record;
    writer.folderRecordPosition = position;
    writer.file = std::move(*opened);
    return 0;
}

namespace {

// The class comes first because it is a plain number: "2:a:b" can only be class 2 with the name
// "a:b".
std::string noteFolder(const WriterState &writer) {
    return std::to_string(writer.currentFolderClass) + ":" + writer.currentFolderName;
}

// The path is part of the place because a split file can hold another item at the same offset.
std::string notePlace(const SessionState &state, std::uint64_t position) {
    return std::to_string(position) + " " + state.filePath;
}

// Whether a killed run stored this item (its note names the item's folder
// and digest) as the open folder's last item, before the duplicate store
// recorded it.
bool storedBeforeItsRecord(SessionState &state, const std::string &workDir, const std::string &digest) {
    WriterState &writer = state.writer;
    if (digest.empty() || writer.folderRecord.lastItem == 0)
        return false;
    const auto noted = writer.note.takeLeft(workDir, noteFolder(writer), digest);
    // A note is written before its item, so alone it proves nothing. The item counts as stored
    // only if the noted place is the folder's recorded last item and that item can be read.
    return noted && noted->place == notePlace(state, writer.folderRecord.lastItem) &&
           storedItemReads(state, writer.file, writer.folderRecord.lastItem);
}

// Stores the item; what failed says how much it breaks: an item the format
// cannot hold fails alone, a file that cannot take it fails the folder.
connector::Outcome storeItemInFile(SessionState &state, MessageRecord *record, const char *workDir) {
    // Checked before the test for an open folder, so an empty request succeeds even with no file
    // open.
    if (!record || record->Fields.ObjectType == ObjectNoop)
        return connector::Outcome::done();
    WriterState &writer = state.writer;
    if (!writer.file.isOpen()) {
        return connector::Outcome::folder(std::string("no Transport File folder is open for item ") +
                                          itemLabel(*record));
    }
    if (state.switches.sleepMilliseconds > 0)
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(state.switches.sleepMilliseconds));
    record->Fields.ObjectType = writer.currentFolderClass;

    std::string work = workDir ? workDir : "";
    if (!work.empty() && work.back() != '/')
        work += '/';
    // The item's digest as the engine's test computed it (/DEDUP).
    const std::string digest = state.switches.dedup ? connector::noteDigest(*record) : std::string();
    if (storedBeforeItsRecord(state, work, digest)) {
        // The candidate is that same last item, already matched by its note. Left set, it would be
        // compared with the next item and would drop a second, equal one.
        writer.interruptedCandidate = 0;
        com_Log("QP Info: item %s was stored by an interrupted run and is not stored again",
                itemLabel(*record).c_str());
        return connector::Outcome::done();
    }
    // Preparation comes before any write, so a failure here leaves the file untouched and costs
    // only this item.
    auto item = prepareItem(state, *record, work);
    if (!item) {
        return connector::Outcome::item("item " + itemLabel(*record) + " not stored: " + item.message());
    }
    // An item too big even for a file with just a header and one folder record is refused here;
    // splitting would only create a file that cannot take it either.
    if (HeaderSize + FolderRecordSize + item->sizeBound > FileSizeLimit) {
        return connector::Outcome::item("item " + itemLabel(*record) + " not stored: it may take " +
                                        std::to_string(item->sizeBound) +
                                        " bytes, more than a Transport File can hold below 4 GiB");
    }

    if (writer.interruptedCandidate != 0) {
        // The exchange gives the candidate one chance: only the first item to get here is compared
        // with it. Later items equal to it are stored as usual.
        const std::uint64_t earlier = std::exchange(writer.interruptedCandidate, 0);
        if (storedItemEquals(state, writer.file, earlier, *item)) {
            com_Log("QP Info: item %s was stored by an interrupted run and is not stored again",
                    itemLabel(*record).c_str());
            return connector::Outcome::done();
        }
    }

    auto end = writer.fileEnd ? Result<std::uint64_t>(*writer.fileEnd) : writer.file.size();
    if (!end) {
        return connector::Outcome::folder(end.message());
    }
    std::uint64_t position = *end;
    // The limit is tested before the item is written, so a file passes
    // /MAXTRF by at most one item; 4 GiB it never passes.
    if (position > state.switches.maxTrfSize || position + item->sizeBound > FileSizeLimit) {
        // With a limit of 1000, an item of 400 bytes at position 900 is still written and ends at
        // 1300; the next one finds 1300 > 1000 and comes here. The 4 GiB test adds the item's
        // upper bound instead, so it splits before the write.
        if (Status split = splitFile(state); !split) {
            // With the file closed, later items fail at the isOpen test above until a folder is
            // opened again.
            abandonFolder(state);
            return connector::Outcome::folder(split.message());
        }
        // Asked of the file itself, since opening the folder in the split file dropped the cached
        // end.
        end = writer.file.size();
        if (!end) {
            return connector::Outcome::folder(end.message());
        }
        position = *end;
        if (Status resealed = sealItem(state, *item); !resealed) { // the new file has a key of its own
            return connector::Outcome::item("item " + itemLabel(*record) + " not stored: " + resealed.message());
        }
        if (position + item->sizeBound > FileSizeLimit) { // a fresh file holds the folder record alone
            return connector::Outcome::item("item " + itemLabel(*record) + " not stored: no room for it below 4 GiB");
        }
    }

    // The previous item must be a real item before it is linked to this one
    // (the one this writer stored last is).
    FolderRecord &folder = writer.folderRecord;
    MessageHeader previous;
    // The cached header saves reading the previous item back for each item stored. It is missing
    // for the first item after an opening, and then the file is read.
    if (folder.lastItem != 0 && writer.lastItemHeader) {
        previous = *writer.lastItemHeader;
    } else if (folder.lastItem != 0) {
        std::array<std::uint8_t, MessageHeaderSize> bytes{};
        // A link is followed only if the whole item header lies behind the file header and before
        // the end of the file; a damaged offset would otherwise have other bytes read as a header
        // and later overwritten.
        Status read = folder.lastItem < HeaderSize || folder.lastItem + MessageHeaderSize > position
                          ? Status::failure("it links to byte " + std::to_string(folder.lastItem))
                          : writer.file.readExactAt(folder.lastItem, bytes);
        auto decoded = read ? decodeMessageHeader(bytes) : Result<MessageHeader>(read);
        if (!decoded) {
            return connector::Outcome::folder(std::string("the last item of folder ") + writer.currentFolderName +
                                              " in " + state.filePath + " is damaged: " + decoded.message());
        }
        previous = *decoded;
    }

    // The item is written whole first, then linked into the folder's chain,
    // then counted in the folder's record. A run that stops between any two
    // of these leaves a file the next writer reconciles (chain_repair.h):
    // an unfinished item is cut off, a linked one is counted.
    if (!digest.empty())
        (void)writer.note.noteInFlight(work, {noteFolder(writer), digest, notePlace(state, position)});
    ItemWriteResult written = writePreparedItem(state, writer.file, position, *item);
    // The new values go into a copy. The writer's own record changes only after all writes
    // succeeded, so after a failure it still describes the folder without this item.
    FolderRecord counted = folder;
    if (folder.lastItem == 0)
        counted.firstItem = static_cast<std::uint32_t>(position);
    counted.lastItem = static_cast<std::uint32_t>(position);
    counted.itemCount += 1;
    Status linked, recorded;
    // The first item of a folder has no predecessor to link from; firstItem in the folder record
    // leads to it.
    if (written.status && folder.lastItem != 0) {
        previous.nextItem = static_cast<std::uint32_t>(position);
        linked = writer.file.writeAt(folder.lastItem, encodeMessageHeader(previous));
    }
    if (written.status && linked)
        recorded = writer.file.writeAt(writer.folderRecordPosition, encodeFolderRecord(counted));
    if (!written.status || !linked || !recorded) {
        forgetFileState(writer);
        if (!recorded && folder.lastItem != 0) {
            // When only the count failed, the previous item already points to the new one. That
            // link is set back to 0 before the file is cut, so that it does not lead past the end.
            previous.nextItem = 0;
            (void)writer.file.writeAt(folder.lastItem, encodeMessageHeader(previous));
        }
        (void)writer.file.truncate(position);
        // The first step that failed gives the message. The results of the undo writes are
        // discarded, so they cannot hide the cause.
        const Status &failure = !written.status ? written.status : !linked ? linked : recorded;
        const std::string message = "item " + itemLabel(*record) + " not stored: " + failure.message();
        // Only a failure of the item itself, with the file still writable, is limited to the item;
        // the others stop the folder.
        return written.fileFailed || !linked || !recorded ? connector::Outcome::folder(message)
                                                          : connector::Outcome::item(message);
    }
    folder = counted;
    writer.fileEnd = written.end;
    // The item just stored has no successor yet, hence the 0. The next call fills in the link and
    // writes this header over the one in the file.
    writer.lastItemHeader = MessageHeader{0, item->lengthsA};
    // Changes the header in memory only; closeFolder writes it to the file.
    state.header.setRootText(qp::record::text(record->Fields.GroupFolder));
    return connector::Outcome::done();
}

} // namespace

// Logs a failure and turns the outcome into the result code for the caller; storeItemInFile itself
// only describes what went wrong.
int storeItem(SessionState &state, MessageRecord *record, const char *workDir) {
    return connector::writeMsgResult(connector::logFailure(storeItemInFile(state, record, workDir)));
}

// Writes the folder record, then the header, then syncs; the first failure skips the remaining
// steps, but the file is closed in any case. Without an open file it does nothing, so it may be
// called twice or after abandonFolder. It returns 0 even after a failure, which shows in the log
// alone.
int closeFolder(SessionState &state) {
    WriterState &writer = state.writer;
    if (!writer.file.isOpen())
        return 0;
    state.header.setMarker(HeaderMarker);
    state.header.setVersionText(CurrentVersionText);
    Status written = writer.file.writeAt(writer.folderRecordPosition, encodeFolderRecord(writer.folderRecord));
    if (written)
        written = writer.file.writeAt(0, state.header.bytes);
    // A closed folder is on disk, not only in the system's cache.
    if (written)
        written = writer.file.sync();
    Status closed = writer.file.close();
    forgetFileState(writer);
    // A write error is reported ahead of a close error, as it came first.
    if (!written || !closed)
        com_Log("QP Error: folder %s of %s was not closed properly: %s", writer.currentFolderName.c_str(),
                state.filePath.c_str(), (!written ? written : closed).message().c_str());
    return 0;
}

int closeWrittenFolder(SessionState &state) {
    const int closed = closeFolder(state);
    // closeFolder keeps the current name and class, so the key still fits the folder just closed.
    // splitFile calls closeFolder directly, without this step, because there the same folder goes
    // on in the next file.
    state.writer.note.folderClosed(noteFolder(state.writer));
    return closed;
}

} // namespace qp::trf
