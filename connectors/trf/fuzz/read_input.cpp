// One run of the Transport File reader on fuzzer bytes.
#include "connectors/trf/fuzz/read_input.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "connectors/trf/folder_records.h"
#include "connectors/trf/reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/trf_format.h"
#include "connectors/trf/viewer_lists.h"
#include "connectors/trf/viewer_render.h"
#include "connectors/trf/viewer_search.h"
#include "connectors/trf/writer.h"
#include "platform/fuzz/fuzz_input.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::trf::fuzz {

namespace {

struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

// The record the reader fills, freed through the engine after each item.
MessageRecord *newRecord() {
    auto *record = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
    com_ResetObject(record);
    return record;
}

int acceptItem(MessageRecord *, char *, char *, int) { return WriteMsgWritten; }

// A work folder and the file the input is written to, made once per process
// and removed at its end.
struct Folders {
    Folders() : base("trf-read"), work(base.folder("work")), file(base.path() + "input.trf") {}
    qp::fuzz::FuzzFolder base;
    std::string work, file;
};

void keyWithFuzzKey(SessionState &state) { (void)state.cipher.setKey(FuzzKey); }

Folders &folders() {
    static Folders made;
    return made;
}

// The session of the harness, keyed with FuzzKey, on the input written to
// its file.
SessionState &sessionOn(const std::uint8_t *data, std::size_t size) {
    static SessionState state;
    if (!state.cipher.hasKey())
        keyWithFuzzKey(state);
    {
        std::ofstream out(folders().file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    state.filePath = folders().file;
    return state;
}

} // namespace

int readInput(const std::uint8_t *data, std::size_t size) {
    static std::unique_ptr<MessageRecord, FreeRecord> record(newRecord());
    SessionState &state = sessionOn(data, size);
    state.switches.listSubjects = size > 0 && (data[size - 1] & 1);
    state.switches.debug = size > 0 && (data[size - 1] & 2);
    loadFolderList(state);

    char empty[1] = "";
    ReadRun run{{record.get(), acceptItem, empty, empty, 100000, nullptr}, 0, 0, folders().work};
    int handed = 0;
    for (std::size_t i = 0; i < state.folderList.size(); ++i)
        handed += convertFolder(state, run, static_cast<int>(i)).itemsOut;
    return handed;
}

ViewCounts viewInput(const std::uint8_t *data, std::size_t size) {
    SessionState &state = sessionOn(data, size);
    state.switches = {};
    state.targetSystem = 0; // the viewer's logon: "(All Messages)" is listed
    loadFolderList(state);
    const std::uint8_t last = size > 0 ? data[size - 1] : 0;
    char party[RowTextBufferSize], title[RowTextBufferSize], date[DateTextBufferSize], size_[SizeTextBufferSize];
    int attachments = 0;
    const RowTexts texts{party, title, date, size_, &attachments};
    const std::string page = folders().base.path() + "page.html";

    ViewCounts counts;
    for (std::size_t i = 0; i < state.folderList.size(); ++i) {
        const int rows = getFolderMsgList(state, static_cast<int>(i));
        (void)sortItems(state, last % 11, 0);
        for (int row = 0; row < rows; ++row)
            (void)fetchItemData(state, row, texts, 0);
        if (state.folderList[i].name != AllMessagesFolder)
            continue;
        counts.listed = rows;
        for (int row = 0; row < rows; ++row) {
            char subject[SubjectTextBufferSize];
            counts.rendered += fetchItemText(state, row, page, subject, folders().work, 0);
            (void)fetchItemText(state, -1, page, nullptr, folders().work, 0);
        }
    }
    // A short text from the input's last bytes, so matches are found.
    const std::string text(reinterpret_cast<const char *>(data) + (size > 3 ? size - 3 : 0), size > 3 ? 3 : size);
    const int found = searchMessages(state, {text, last % 3, true, (last & 4) != 0, nullptr});
    for (int row = 0; row < found; ++row)
        (void)fetchItemData(state, row, texts, 1);
    return counts;
}

void fillSeedItem(MessageRecord &r, std::string_view folder, int folderClass, int n, const std::string &workDir,
                  bool multiChunkPart) {
    com_ResetObject(&r);
    qp::record::setText(r.Fields.Subject, std::string(folder) + " item " + std::to_string(n));
    qp::record::setText(r.Fields.GroupFolder, "Archive");
    r.Fields.MessageDate = qp::record::fileTime(133000000000000000ull + n);
    r.Fields.StartDate = qp::record::fileTime(133000000000000000ull + n);
    if (com_AllocRecip(&r) == 1) {
        r.Recipients[0]->Type = RecipTo;
        qp::record::setText(r.Recipients[0]->Name, "Bob Roe");
        qp::record::setText(r.Recipients[0]->Address, "bob@example.org");
        r.Fields.RecipientCount = 1;
    }
    if (folderClass == FolderCalendar && com_AllocBreakout(&r) == 1) {
        qp::record::setText(r.Breakouts[0]->Subject, "Moved");
        r.Fields.BreakoutCount = 1;
    }
    // Three chunks' worth of lines that do not compress to nothing.
    std::string large;
    for (int line = 0; large.size() < 2 * ChunkPlainLimit + 500; ++line)
        large += "line " + std::to_string(line * 7919 % 10007) + " of the attached report\n";
    const std::string texts[] = {"The body.\n", "", multiChunkPart ? large : "attached data"};
    const int kinds[] = {PartText, PartAttachment, PartAttachment};
    for (int p = 0; p < 3; ++p) {
        if (com_AllocPart(&r) != 1)
            break;
        qp::record::setText(r.Parts[p]->Name, p == 0 ? "Comments" : "file" + std::to_string(p) + ".bin");
        qp::record::setText(r.Parts[p]->ContentId, p == 2 ? "cid@example.org" : "");
        qp::record::setText(r.Parts[p]->Charset, p == 0 ? "utf-8" : "");
        r.Parts[p]->Kind = kinds[p];
        r.Parts[p]->Size = static_cast<std::uint32_t>(texts[p].size());
        std::ofstream(qp::record::partFileName(workDir, 0, p), std::ios::binary) << texts[p];
        r.Fields.PartCount = p + 1;
    }
}

void makeSeedFiles(const std::string &folder, const std::string &workDir) {
    SessionState state;
    std::unique_ptr<MessageRecord, FreeRecord> item(newRecord());
    auto store = [&](std::string_view name, int folderClass, int n, bool multiChunkPart) {
        fillSeedItem(*item, name, folderClass, n, workDir, multiChunkPart);
        storeItem(state, item.get(), workDir.c_str());
        com_Deallocate_All(item.get(), workDir.c_str());
    };

    createTransportFile(state, folder + "empty.trf", "fuzz");
    createTransportFile(state, folder + "items.trf", "fuzz");
    keyWithFuzzKey(state);
    struct Folder {
        const char *name;
        int folderClass;
    };
    for (const Folder &f : {Folder{"Inbox", FolderMail}, Folder{"Contacts", FolderContacts},
                            Folder{"Calendar", FolderCalendar}, Folder{"Tasks", FolderTasks}}) {
        openFolder(state, f.name, f.folderClass);
        for (int n = 0; n < 2; ++n)
            store(f.name, f.folderClass, n, false);
        closeFolder(state);
    }

    // One folder in a new file: items `first` up to `end`, the last one with
    // a part of several chunks when `multiChunkLast`.
    auto folderFile = [&](const char *file, const char *name, int first, int end, bool multiChunkLast) {
        createTransportFile(state, folder + file, "fuzz");
        keyWithFuzzKey(state);
        openFolder(state, name, FolderMail);
        for (int n = first; n < end; ++n)
            store(name, FolderMail, n, multiChunkLast && n == end - 1);
        closeFolder(state);
    };
    folderFile("multi-chunk.trf", "Inbox", 0, 1, true);
    // A folder that goes on in a second file, as the writer's split leaves
    // it: the folder closed in the first file and opened again in the next.
    // (The writer would key the new file from its password; here both files
    // take the fuzz key, so the reader's fixed key opens them.)
    folderFile("split.trf", "Sent Items", 0, 2, true);
    folderFile("split-2.trf", "Sent Items", 2, 3, false);
}

} // namespace qp::trf::fuzz
