// libFuzzer target of the re-parse of message-file attachments: an input
// is the bytes of an attachment that holds a message in MIME form (an
// "smime.p7m" or an unnamed multipart attachment), parsed into an item
// that already has a body part, under this connector's parser settings
// (its first byte chooses /NHS and /LSUB and a small recipient limit).
// Checked: no scratch file is left; a parse that fails keeps the
// attachment's bytes whole; no "Internet Headers.txt" part remains; the
// recipients stay within the limit; every part file goes with the record.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "connectors/mapi/attachments.h"
#include "connectors/mapi/parser_settings.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"
#include "toolkit/toolkit_state.h"

namespace {

using qp::fuzz::fuzzCheck;

std::string readAll(const std::string &path) {
    std::string text;
    if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
        char piece[65536];
        std::size_t got = 0;
        while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
            text.append(piece, got);
        std::fclose(file);
    }
    return text;
}

void writeAll(const std::string &path, const std::uint8_t *data, std::size_t size) {
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            (void)std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("message-attachment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string &workDir = qp::fuzz::fuzzJob("message-attachment").workDir();
    qp::exh::ExhSwitches switches;
    switches.nhs = (data[0] & 1) != 0;
    switches.lsub = (data[0] & 2) != 0;
    qp::toolkit::resetToolkitState();
    qp::toolkit::ToolkitSettings &settings = qp::toolkit::toolkitState().settings;
    qp::exh::applyParserSettings(switches, settings);
    const int limit = (data[0] & 4) ? 2 : qp::exh::kDefaultRecipientLimit;
    qp::exh::setParserRecipientLimit(settings, limit);

    auto record = qp::fuzz::newRecord();
    record->Fields.CodePage = 65001;
    const std::string bodyPath = qp::record::partFileName(workDir, record->Fields.MessageNumber, 0);
    writeAll(bodyPath, reinterpret_cast<const std::uint8_t *>("outer body\r\n"), 12);
    fuzzCheck(com_AllocPart(record.get()) == 1, "a body part");
    (void)qp::record::setText(record->Parts[0]->Name, "Message Text");
    record->Parts[0]->Kind = PartText;
    record->Fields.PartCount = 1;

    const std::string attachmentPath = qp::record::partFileName(workDir, record->Fields.MessageNumber, 1);
    writeAll(attachmentPath, data + 1, size - 1);
    std::string kept;
    const int result = qp::exh::parseMessageAttachment(*record, attachmentPath, workDir, kept);
    fuzzCheck(!std::filesystem::exists(workDir + qp::exh::kMessageScratchName), "no scratch file is left");
    if (result != 0 && !kept.empty())
        fuzzCheck(readAll(kept) == std::string(reinterpret_cast<const char *>(data + 1), size - 1),
                  "a failed parse keeps the attachment's bytes");
    for (int i = 0; i < record->Fields.PartCount && i < RecordMaxParts; ++i)
        fuzzCheck(record->Parts[i] && record->Parts[i]->Kind != PartHeaders, "header parts are marked removed");
    fuzzCheck(record->Fields.RecipientCount <= limit, "the recipient limit holds");
    (void)com_Deallocate_All(record.get(), workDir.c_str());
    if (!kept.empty())
        std::remove(kept.c_str());
    fuzzCheck(!std::filesystem::exists(bodyPath), "the part files go with the record");
    return 0;
}
