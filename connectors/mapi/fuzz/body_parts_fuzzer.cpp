// libFuzzer target of the body routines: an input is one body stream (its
// first byte chooses the body kind and the record's code page), read in
// chunks through the body line writer into a body part, with the UTF-7 pass
// and the charset META line of an HTML part. Checked: one part with its
// file and its size; a text part's line ends are all CR LF; a Unicode text
// part is valid UTF-8 (a fold never cuts a letter in two); no work file is
// left behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "connectors/mapi/body_extraction.h"
#include "connectors/mapi/html_cleanup.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/com/memory_stream.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

bool validUtf8(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool crLfOnly(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("body-parts");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    static const qp::mapi::ULONG kinds[] = {qp::mapi::PR_HTML, qp::mapi::PR_BODY_W, qp::mapi::PR_BODY_HTML_A,
                                            qp::mapi::PR_BODY_A};
    static const int codePages[] = {1252, 65001, 932, 50001};
    const qp::mapi::ULONG kind = kinds[data[0] & 3];
    const int codePage = codePages[(data[0] >> 2) & 3];
    const std::string &workDir = qp::fuzz::fuzzJob("body-parts").workDir();
    static qp::exh::ExhState state;
    auto record = qp::fuzz::newRecord();
    record->Fields.CodePage = codePage;
    qp::com::ComPtr<qp::com::IStream> stream = qp::com::ComPtr<qp::com::IStream>::adopt(
        qp::com::newMemoryStream(std::span<const std::uint8_t>(data + 1, size - 1)));
    const qp::exh::BodyResult result = qp::exh::addBodyPart(state, *record, stream.get(), kind, workDir);
    fuzzCheck(result == qp::exh::BodyResult::Done, "a stream that reads is written");
    fuzzCheck(record->Fields.PartCount == 1, "one body part");
    const std::string path = qp::record::partFileName(workDir, record->Fields.MessageNumber, 0);
    const std::string written = readAll(path);
    fuzzCheck(record->Parts[0]->Size == written.size(), "the part's size is its file's");
    fuzzCheck(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0, "the part ends in CR LF");
    if (kind == qp::mapi::PR_BODY_W || kind == qp::mapi::PR_BODY_A)
        fuzzCheck(crLfOnly(written), "every line of a text part ends in CR LF");
    if (kind == qp::mapi::PR_BODY_W)
        fuzzCheck(validUtf8(written), "a Unicode text part is whole UTF-8");
    fuzzCheck(!std::filesystem::exists(qp::exh::rewrittenHtmlPath(workDir)), "no rewritten copy is left");
    (void)com_Deallocate_All(record.get(), workDir.c_str());
    fuzzCheck(!std::filesystem::exists(path), "the part file goes with the record");
    return 0;
}
