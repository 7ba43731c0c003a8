// One run of the vCard parser on fuzzer bytes.
#include "toolkit/fuzz/vcard_input.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qp/com_record.h"
#include "toolkit/toolkit_state.h"
#include "toolkit/vcard_parser.h"

namespace qp::toolkit::fuzz {

namespace {

// Turns one fuzzer input into settings (first byte) and an in-memory file (the rest), then calls
// the parser on it until it returns something other than 0. The record is static and shared by the
// runs, so its contents are released after each call.
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

} // namespace

int parseVCardInput(const std::uint8_t *data, std::size_t size) {
    static std::unique_ptr<MessageRecord, FreeRecord> record(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    static std::vector<char> note(kContactNoteTextSize, '\0');
    // An empty input has no settings byte, and size - 1 below would wrap around.
    if (size == 0)
        return 0;

    resetToolkitState();
    ToolkitSettings &s = toolkitState().settings;
    const std::uint8_t choice = data[0];
    s.SourceIsUtf8 = choice & 0x01;
    s.DoubleQuotedPrintable = choice & 0x02;
    s.RecipientLimit = (choice & 0x04) ? 3 : 0;
    s.ContactNoteText = (choice & 0x08) ? nullptr : note.data();

    // A seekable FILE over a copy of the bytes.
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::FILE *file = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "rb");
    if (!file)
        return 0;
    int cards = 0;
    for (;;) {
        int group = 0;
        int result = ParseVCard(record.get(), file, &group);
        // Stands before the result check, so what the last, unsuccessful call left in the record
        // is released too.
        com_Deallocate_All(record.get(), "/nonexistent/");
        if (result != 0)
            break;
        ++cards;
    }
    std::fclose(file);
    // The settings outlive this call, so the pointer is taken out again.
    s.ContactNoteText = nullptr;
    return cards;
}

} // namespace qp::toolkit::fuzz
