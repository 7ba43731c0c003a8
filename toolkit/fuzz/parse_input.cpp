// One run of the parser on fuzzer bytes.
#include "toolkit/fuzz/parse_input.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/fuzz/fuzz_input.h"
#include "qp/com_record.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit::fuzz {

namespace {

// A work folder, an attachment folder with one file and a mail file path
// with an "#Attach" folder, made once per process and removed at its end.
struct Folders {
    Folders()
        : base("parse-message"), work(base.folder("work")), attachments(base.folder("attachments")),
          mailFile(base.folder("store") + "box.bmf") {
        base.folder("store/#Attach");
        if (std::FILE *f = std::fopen((attachments + "a.txt").c_str(), "wb")) {
            std::fputs("listed file", f);
            std::fclose(f);
        }
    }
    qp::fuzz::FuzzFolder base;
    std::string work, attachments, mailFile;
};

struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

} // namespace

int parseInput(const std::uint8_t *data, std::size_t size) {
    static Folders folders;
    static std::unique_ptr<MessageRecord, FreeRecord> record(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    if (size == 0)
        return 0;

    resetToolkitState();
    ToolkitSettings &s = toolkitState().settings;
    const std::uint8_t choice = data[0];
    s.RecipientLimit = 5000;
    s.KeepTextOutsideParts = choice & 0x01;
    s.FindUuencodedText = choice & 0x02;
    s.RawMessageCopy = (choice & 0x04) ? 1 : 0;
    s.RawCopyAddCR = choice & 0x04;
    s.QpUmlautLatin1 = choice & 0x08;
    s.DropBrokenHtml = choice & 0x10;
    s.HtmlMetaCharset = !(choice & 0x20);
    s.NhsMode = choice & 0x40;
    if (choice & 0x80) {
        s.AttachmentFolder = folders.attachments;
        s.MailFilePath = folders.mailFile;
        s.RecipientExclusionList = {true, {"a@b.c"}};
        s.DefaultCharset = "windows-1252";
    }

    // A seekable FILE over a copy of the bytes.
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::FILE *file = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "rb");
    if (!file)
        return 0;
    com_ResetObject(record.get());
    int result = Parse_RFC822_Msg(file, record.get(), folders.work.c_str(), "", 1);
    std::fclose(file);
    com_Deallocate_All(record.get(), folders.work.c_str());
    return result;
}

} // namespace qp::toolkit::fuzz
