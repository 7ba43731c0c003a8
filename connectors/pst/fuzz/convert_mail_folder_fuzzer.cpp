// libFuzzer target of the PST connector's mail loop: an input is a PST or
// OST file, opened and listed as the logon does it, and every folder
// converted as ConvertFolder converts it, into a writer callback. Checked:
// each item is reported with a reason the loop gives, the items handed
// over are numbered 1, 2, ... by the mail loop and 0, 1, ... by the
// contact, calendar and task loops (each carries the count handed over
// before it), a record's parts keep to its slots with a
// part file for every part but an embedded message, nested records keep
// to the nesting limit, and no part file is left in the work folder after
// a folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/pst/convert_folder.h"
#include "connectors/pst/folder_table.h"
#include "connectors/pst/logon.h"
#include "connectors/pst/logon_state.h"
#include "connectors/pst/message_conversion.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

int handedOver = 0;
int firstNumber = -1; // the number the folder's first item carried

void checkRecord(const MessageRecord &record, const char *workDir, int depth) {
    fuzzCheck(depth <= qp::pst::kMaxEmbeddedDepth, "embedded messages keep to the nesting limit");
    const int parts = qp::record::get(record.Fields.PartCount);
    fuzzCheck(parts >= 0 && parts <= RecordMaxParts, "the parts keep to their slots");
    for (int i = 0; i < parts; ++i) {
        const PartRecord *part = record.Parts[i];
        fuzzCheck(part != nullptr, "every counted part is there");
        if (part->Kind == PartEmbedded) {
            if (part->SubMessage)
                checkRecord(*part->SubMessage, workDir, depth + 1);
            continue;
        }
        fuzzCheck(std::filesystem::exists(qp::record::partFileName(workDir, record.Fields.MessageNumber, i)),
                  "a part has its file");
    }
}

int writeItem(MessageRecord *record, char *, char *workDir, int itemNumber) {
    if (handedOver == 0) {
        fuzzCheck(itemNumber == 0 || itemNumber == 1, "a folder's items are numbered from 0 or 1");
        firstNumber = itemNumber;
    }
    fuzzCheck(itemNumber == firstNumber + handedOver++, "items handed over are numbered one after another");
    checkRecord(*record, workDir, 0);
    return WriteMsgWritten;
}

int reportItem(MessageRecord *, char *, int reason, int *, int *, int *) {
    fuzzCheck(reason == StatusWritten || reason == StatusDuplicate || reason == StatusOutOfDateRange ||
                  reason == StatusSkippedSubject || reason == StatusNotWritten,
              "a reason the loop gives");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("convert-mail-folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("convert-mail-folder");
    static const std::string path = job.folder("store") + "input.pst";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));

    qp::pst::PstLogonState state;
    if (qp::pst::OpenStore(state, path)) {
        qp::pst::BuildFolderTable(state);
        qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
        com_ResetObject(record.get());
        std::string workDir = job.workDir();
        char empty[1] = "";
        for (std::size_t i = 0; i < state.folderTable.size(); ++i) {
            handedOver = 0;
            firstNumber = -1;
            qp::pst::ConvertFolderRequest request;
            request.record = record.get();
            request.writeMsg = writeItem;
            request.folderNumber = static_cast<int>(i);
            request.writeText = empty;
            request.filterText = empty;
            request.maxAttachSize = 1000000;
            request.workDir = workDir.data();
            request.statusCallback = reportItem;
            const qp::pst::ConvertFolderResult result = qp::pst::ConvertFolder(state, request);
            fuzzCheck(result.itemsOut == handedOver, "the count of items handed over");
            fuzzCheck(std::filesystem::is_empty(workDir), "no part file is left after a folder");
        }
        com_Deallocate_All(record.get(), workDir.c_str());
    }
    qp::pst::Logoff(state);
    return 0;
}
