// Recording items and reading recordings back.
#include "tests/connectors/common/recording.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/connectors/common/record_fields.h"
#include "tests/support/hex_text.h"

namespace qp::testconnector {

namespace {

// Writes a message record as a block of text lines and reads a file of such blocks back into
// items. recordItemText emits an "Item" line, the fields that hold a value, then recipients, parts
// and breakouts, and closes with "End"; part and body files are represented by their SHA-1 from
// fileSha1 rather than by their content. readRecording relies on that framing, since lines between
// "Item" and "End" belong to the item opened last. Both sides use the attribute and escape forms
// of item_text, so a change to the line format has to be made in both.
std::string text(const char *field, std::size_t size) {
    std::size_t length = 0;
    while (length < size && field[length])
        ++length;
    return std::string(field, length);
}

} // namespace

// Reads the file in blocks, so its size does not matter for memory. An empty file still has a
// digest; nothing is returned when the file cannot be opened or the digest cannot be set up or
// finished.
std::optional<std::string> fileSha1(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // The smart pointer frees the context on each of the returns below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        return std::nullopt;
    char block[1 << 14];
    // The last, shorter block makes read fail but still leaves its bytes in gcount. The call after
    // it gets 0 bytes and ends the loop.
    while (file.read(block, sizeof block) || file.gcount() > 0)
        EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(file.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return qp::test::toHex(std::string_view(reinterpret_cast<const char *>(digest), length));
}

std::string recordItemText(const MessageRecord &record, const std::string &workDir, const std::string &folder,
                           int itemNumber, int result) {
    const ItemFields &fields = record.Fields;
    std::ostringstream out;
    out << "Item: "
        << formatAttributes(
               {{"folder", folder}, {"number", std::to_string(itemNumber)}, {"result", std::to_string(result)}})
        << "\n";
    // Empty fields are left out, and RecordedItem::field returns "" for a name it lacks, so a
    // reader sees the same value either way. Escaping keeps a text with line breaks on its one
    // line.
    for (const FieldInfo &field : recordFields())
        if (!fieldIsEmpty(fields, field))
            out << field.name << ": " << escapeValue(fieldText(fields, field)) << "\n";

    int recipients = fields.RecipientCount;
    // Bounded by the record's count and by the size of the slot array, so a count that is too
    // large does not read past the array. Empty slots are skipped; parts and breakouts are handled
    // the same way.
    for (int i = 0; i < recipients && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r)
            continue;
        out << "Recipient: "
            << formatAttributes({{"type", recipientTypeName(r->Type)},
                                 {"name", text(r->Name, sizeof r->Name)},
                                 {"address", text(r->Address, sizeof r->Address)},
                                 {"status", std::to_string(r->Status)}})
            << "\n";
    }
    int parts = fields.PartCount;
    int messageNumber = fields.MessageNumber;
    for (int i = 0; i < parts && i < RecordMaxParts; ++i) {
        const PartRecord *p = record.Parts[i];
        if (!p)
            continue;
        Attributes a{{"kind", partKindName(p->Kind)}, {"name", text(p->Name, sizeof p->Name)}};
        // Embedded parts are listed without size and digest; for other kinds the file is found
        // from the message number and the part's index, so a skipped slot still uses up its index.
        if (p->Kind != PartEmbedded) {
            std::string path = record::partFileName(workDir, messageNumber, i);
            auto digest = fileSha1(path);
            // Opened at the end, so tellg gives the size in bytes.
            std::ifstream file(path, std::ios::binary | std::ios::ate);
            if (digest && file) {
                a.emplace_back("size", std::to_string(static_cast<long long>(file.tellg())));
                a.emplace_back("sha1", *digest);
            } else {
                // An unreadable part file is noted in the line instead of ending the recording, so
                // a test can check for it.
                a.emplace_back("missing", "1");
            }
        }
        if (p->Charset[0])
            a.emplace_back("charset", text(p->Charset, sizeof p->Charset));
        if (p->ContentId[0])
            a.emplace_back("cid", text(p->ContentId, sizeof p->ContentId));
        out << "Part: " << formatAttributes(a) << "\n";
    }
    int breakouts = fields.BreakoutCount;
    for (int i = 0; i < breakouts && i < RecordBreakoutSlots; ++i) {
        const BreakoutRecord *b = record.Breakouts[i];
        if (!b)
            continue;
        Attributes a{{"deleted", std::to_string(b->Deleted)},
                     {"original", dateText(record::ticks(b->OriginalDate))},
                     {"start", dateText(record::ticks(b->Start))},
                     {"end", dateText(record::ticks(b->End))}};
        if (b->Subject[0])
            a.emplace_back("subject", text(b->Subject, sizeof b->Subject));
        if (b->Location[0])
            a.emplace_back("location", text(b->Location, sizeof b->Location));
        // The file's digest stands in the list, or the word "missing" when it cannot be read.
        if (b->BodyFile[0])
            a.emplace_back("body", fileSha1(text(b->BodyFile, sizeof b->BodyFile)).value_or("missing"));
        if (b->SecondFile[0])
            a.emplace_back("second", fileSha1(text(b->SecondFile, sizeof b->SecondFile)).value_or("missing"));
        out << "Breakout: " << formatAttributes(a) << "\n";
    }
    out << "End\n";
    return out.str();
}

std::string RecordedItem::field(const std::string &name) const {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// Goes through the lines once, with `item` as its state: null outside a block, else the item being
// filled. Lines outside a block are ignored, apart from the InitWrite and CloseWrite events.
Recording readRecording(const std::string &path) {
    Recording recording;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    RecordedItem *item = nullptr;
    while (std::getline(file, line)) {
        // Splits at the first ": " only, so a value may contain more of them. A line without one,
        // such as "End", is all key.
        std::size_t colon = line.find(": ");
        std::string key = line.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 2);
        if (key == "InitWrite" || key == "CloseWrite") {
            // Events keep the whole line, not just the value.
            recording.events.push_back(line);
        } else if (key == "Item") {
            Attributes a = parseAttributes(value);
            recording.items.emplace_back();
            // Growing the vector may move its items, so the pointer is taken anew after each
            // emplace_back.
            item = &recording.items.back();
            item->folder = attribute(a, "folder").value_or("");
            item->number = std::stoi(attribute(a, "number").value_or("0"));
            item->result = std::stoi(attribute(a, "result").value_or("0"));
        } else if (key == "End") {
            item = nullptr;
        } else if (item && key == "Recipient") {
            item->recipients.push_back(parseAttributes(value));
        } else if (item && key == "Part") {
            item->parts.push_back(parseAttributes(value));
        } else if (item && key == "Breakout") {
            item->breakouts.push_back(parseAttributes(value));
        } else if (item) {
            // Any other key in a block is a field name, stored in the letter case in which it was
            // written. A repeated name replaces the earlier value.
            item->fields[key] = unescapeValue(value);
        }
    }
    return recording;
}

} // namespace qp::testconnector
