// One run of the Transport File reader on fuzzer bytes.
#include "connectors/trf/fuzz/read_input.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "connectors/trf/folder_records.h"
#include "connectors/trf/reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/writer.h"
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

// A work folder and the file the input is written to, made once per process.
struct Folders {
    Folders() {
        base = std::filesystem::temp_directory_path().string() + "/qptrffuzz-" + std::to_string(getpid()) + "/";
        work = base + "work/";
        std::filesystem::create_directories(work);
        file = base + "input.trf";
    }
    std::string base, work, file;
};

void keyWithFuzzKey(SessionState &state) {
    (void)state.cipher.setKey(FuzzKey);
}

} // namespace

int readInput(const std::uint8_t *data, std::size_t size) {
    static Folders folders;
    static SessionState state;
    static std::unique_ptr<MessageRecord, FreeRecord> record(newRecord());
    if (!state.cipher.hasKey())
        keyWithFuzzKey(state);
    {
        std::ofstream out(folders.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    state.filePath = folders.file;
    state.switches.listSubjects = size > 0 && (data[size - 1] & 1);
    state.switches.debug = size > 0 && (data[size - 1] & 2);
    loadFolderList(state);

    char empty[1] = "";
    ReadRun run{record.get(), acceptItem, empty, empty, 0, 0, 100000, folders.work, nullptr};
    int handed = 0;
    for (std::size_t i = 0; i < state.folderList.size(); ++i)
        handed += convertFolder(state, run, static_cast<int>(i)).itemsOut;
    return handed;
}

void makeSeedFiles(const std::string &folder, const std::string &workDir) {
    SessionState state;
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
        for (int n = 0; n < 2; ++n) {
            std::unique_ptr<MessageRecord, FreeRecord> item(newRecord());
            MessageRecord &r = *item;
            qp::record::setText(r.Fields.Subject, std::string(f.name) + " item " + std::to_string(n));
            qp::record::setText(r.Fields.GroupFolder, "Archive");
            r.Fields.MessageDate = qp::record::fileTime(133000000000000000ull + n);
            r.Fields.StartDate = qp::record::fileTime(133000000000000000ull + n);
            if (com_AllocRecip(&r) == 1) {
                r.Recipients[0]->Type = RecipTo;
                qp::record::setText(r.Recipients[0]->Name, "Bob Roe");
                qp::record::setText(r.Recipients[0]->Address, "bob@example.org");
                r.Fields.RecipientCount = 1;
            }
            if (f.folderClass == FolderCalendar && com_AllocBreakout(&r) == 1) {
                qp::record::setText(r.Breakouts[0]->Subject, "Moved");
                r.Fields.BreakoutCount = 1;
            }
            const char *texts[] = {"The body.\n", "", "attached data"};
            const int kinds[] = {PartText, PartAttachment, PartAttachment};
            for (int p = 0; p < 3; ++p) {
                if (com_AllocPart(&r) != 1)
                    break;
                qp::record::setText(r.Parts[p]->Name, p == 0 ? "Comments" : "file" + std::to_string(p) + ".bin");
                qp::record::setText(r.Parts[p]->ContentId, p == 2 ? "cid@example.org" : "");
                qp::record::setText(r.Parts[p]->Charset, p == 0 ? "utf-8" : "");
                r.Parts[p]->Kind = kinds[p];
                r.Parts[p]->Size = static_cast<std::uint32_t>(std::strlen(texts[p]));
                std::ofstream(qp::record::partFileName(workDir, 0, p), std::ios::binary) << texts[p];
                r.Fields.PartCount = p + 1;
            }
            storeItem(state, &r, workDir.c_str());
            com_Deallocate_All(&r, workDir.c_str());
        }
        closeFolder(state);
    }
}

} // namespace qp::trf::fuzz
