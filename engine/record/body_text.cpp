// Body texts of the message record.
#include "engine/record/body_text.h"

#include <cstdio>
#include <memory>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "engine/job/local_time.h"
#include "engine/services/euro_sign.h"
#include "engine/services/part_file_swap.h"
#include "platform/filetime.h"

namespace qp::engine {

namespace {

// Gathers, reads, writes and adapts the texts of a message record. A body lives in a part file in
// the work folder, named from the message number and the part's slot, while the Parts array holds
// its kind and name. collectBodies joins the bodies of one kind, those of embedded messages
// included, into an output file; readNotes and writeNotes handle a single part. BodyTextState
// carries the header mode, body count and sent-folder flag between calls, so noteTargetFolder has
// to run before convertSenderAndSubject reads that flag.
constexpr int kNotesTarget = 5; // the Notes row of the system table
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kSentTextLimit = 256;

using File = FileHandle;

bool writeText(std::FILE *file, std::string_view text) {
    // Empty text counts as written, without a call to fwrite.
    return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Copies the part file at `path` into `out`, through the euro rewrite when
// `euro` is set. A part file that cannot be read adds nothing.
bool copyBody(const std::string &path, std::FILE *out, bool euro) {
    File in(std::fopen(path.c_str(), "rb"));
    if (!in)
        return true;
    std::string chunk(kChunkSize, '\0');
    bool ok = true;
    while (ok) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (n == 0)
            break;
        std::string_view piece(chunk.data(), n);
        ok = euro ? writeText(out, rewriteEuroSignsForNotes(piece, std::string::npos)) : writeText(out, piece);
    }
    return ok;
}

// Puts the header block in front of a part file, through "prepend.tmp".
void prependHeader(const MessageRecord &record, const std::string &partPath, std::string_view workDir) {
    const std::string workPath = std::string(workDir) + "prepend.tmp";
    File out(std::fopen(workPath.c_str(), "wb"));
    if (!out)
        return;
    bool ok = writeText(out.get(), forwardHeader(record)) && copyBody(partPath, out.get(), false);
    // The work file is closed before the swap, so its buffered bytes are out and a failed close
    // still stops the swap. The part file is then left as it was.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok || !replaceWithWorkFile(workPath, partPath).ok())
        std::remove(workPath.c_str());
}

// One pass over a message and its embedded messages. What stays the same for the pass is kept
// here, so walk recurses with the record alone.
struct Collection {
    BodyTextState &state;
    std::string_view workDir;
    std::FILE *out;
    int kind;
    const EngineSwitches &settings;
    bool euro;
    bool ok = true;

    void walk(MessageRecord &record) {
        const int used = usedPartSlots(record);
        // i is the slot number, which also names the part file, so empty slots are skipped but
        // still counted.
        for (int i = 0; i < used; ++i) {
            PartRecord *part = record.Parts[i];
            if (!part)
                continue;
            // Tested before the kind, or embedded messages would be skipped as a mismatch.
            // Recursing here puts their bodies at the place of the embedded part.
            if (part->Kind == PartEmbedded) {
                if (part->SubMessage)
                    walk(*part->SubMessage);
                continue;
            }
            if (part->Kind != kind)
                continue;
            const std::string path = qp::record::partFileName(workDir, record.Fields.MessageNumber, i);
            // The counter is shared by the whole pass, nested messages included: with d122 on, a
            // body in the outer message counts 1 and is written, and one in an embedded message
            // counts 2 and becomes an attachment. Without d122 it does not move.
            if (settings.d122 && ++state.bodyCounter >= 2) {
                // Later bodies travel as attachments; a "Message Text" one
                // carries the header block of its message.
                part->Kind = PartAttachment;
                if (qp::record::text(part->Name) == "Message Text") {
                    qp::record::setText(part->Name,
                                        "Message Text " + std::to_string(record.Fields.MessageNumber) + ".txt");
                    prependHeader(record, path, workDir);
                }
                continue;
            }
            // The header block is plain text, so it goes only before text bodies, never into HTML
            // output.
            if (state.headerMode && kind == PartText)
                ok = writeText(out, forwardHeader(record)) && ok;
            ok = writeText(out, "\n") && ok;
            ok = copyBody(path, out, euro) && ok;
            ok = writeText(out, "\n") && ok;
        }
    }
};

// The date of the header block: the item's date in local time, the short
// date as month/day/year.
std::string headerDate(FILETIME utc) {
    std::uint64_t ticks = qp::record::ticks(utc);
    // A zero high word means less than 2^32 ticks of 100 ns, about 429 seconds after the start of
    // 1601, in practice an unset date. It stays unconverted, since taking a time-zone offset from
    // so small an unsigned count could wrap around.
    if (utc.dwHighDateTime != 0)
        ticks = toLocalTicks(ticks);
    SYSTEMTIME local{};
    platform::fileTimeToSystemTime(platform::fromTicks(ticks), &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", local.wMonth, local.wDay, local.wYear, local.wHour,
                  local.wMinute, local.wSecond);
    return text;
}

} // namespace

void noteTargetFolder(BodyTextState &state, std::string_view folderName, const EngineSwitches &settings) {
    state.sentItemsFolder =
        settings.d155 && (equalsNoCase(folderName, "Sent") || equalsNoCase(folderName, "Sent Items"));
}

std::string readNotes(const MessageRecord &record, int kind, std::string_view workDir) {
    const int used = usedPartSlots(record);
    for (int i = 0; i < used; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != kind)
            continue;
        std::string body;
        File in(std::fopen(qp::record::partFileName(workDir, record.Fields.MessageNumber, i).c_str(), "rb"));
        if (in) {
            // Room for the limit first, then shrunk to what was read; longer notes are cut at
            // kNotesLimit.
            body.resize(kNotesLimit);
            body.resize(std::fread(body.data(), 1, body.size(), in.get()));
        }
        if (body == "\n" || body == "\r")
            body.clear();
        // The first part of the kind decides: if its file cannot be opened the result is empty,
        // and later parts are not tried.
        return body;
    }
    return {};
}

bool writeNotes(RecordState &recordState, MessageRecord &record, std::string_view text, std::string_view workDir) {
    // An empty note is stored as one line break, so the part file has content.
    if (text.empty())
        text = "\r\n";
    if (!allocPart(recordState, record))
        return false;
    // allocPart fills the slot at PartCount without counting it, which is why the new part is
    // found at this index.
    const int index = record.Fields.PartCount;
    PartRecord *part = record.Parts[index];
    // Only the very start is looked at: "<HTML>" makes an HTML part, but a blank before it makes
    // the text plain.
    const bool html = text.size() >= 4 && equalsNoCase(text.substr(0, 4), "<htm");
    part->Size = static_cast<std::uint32_t>(text.size());
    part->Kind = html ? PartHtml : PartText;
    qp::record::setText(part->Name, html ? "HTML Part" : "Comments");

    const std::string path = qp::record::partFileName(workDir, record.Fields.MessageNumber, index);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr;
    if (file) {
        // The text goes out in one write, without a buffer of the stream's
        // own (which would cost a look at the file to size it, for every item).
        (void)std::setvbuf(file, nullptr, _IONBF, 0);
        ok = writeText(file, text);
        ok = std::fclose(file) == 0 && ok;
        if (!ok)
            std::remove(path.c_str());
    }
    if (!ok) {
        // The slot was never counted; give it back so nothing is lost.
        delete part;
        record.Parts[index] = nullptr;
        return false;
    }
    // Counted last, when the file is complete, so a failure above leaves PartCount as it was.
    record.Fields.PartCount = index + 1;
    return true;
}

std::string forwardHeader(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    std::string block = "Date: " + headerDate(f.MessageDate) + "\n";
    std::string_view senderName = qp::record::text(f.SenderName);
    std::string_view senderAddress = qp::record::text(f.SenderAddress);
    block += "From: " + std::string(senderName);
    if (!senderAddress.empty())
        block += " <" + std::string(senderAddress) + ">";
    block += "\n";
    const int used = usedRecipientSlots(record);
    for (int i = 0; i < used; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        // Any type other than RecipTo is listed as "Cc:".
        block += recipient->Type == RecipTo ? "To: " : "Cc: ";
        block += qp::record::text(recipient->Name);
        std::string_view address = qp::record::text(recipient->Address);
        if (!address.empty())
            block += " <" + std::string(address) + ">";
        block += "\n";
    }
    block += "Subject: " + std::string(qp::record::text(f.Subject)) + "\n";
    block += "-------------\n\n";
    return block;
}

bool collectBodies(BodyTextState &state, MessageRecord &record, std::string_view workDir, const std::string &outputPath,
                   bool header, bool html, const EngineSwitches &settings, const EngineGlobals &job) {
    // Header mode is only switched on here, never off, so it also holds for later messages
    // collected with the same state.
    if (header || settings.dlist)
        state.headerMode = true;
    File out(std::fopen(outputPath.c_str(), "wb"));
    if (!out)
        return false;
    // Starts again for each collected message, so the first body of each one stays in the text.
    state.bodyCounter = 0;
    Collection collection{state,     workDir,
                          out.get(), html ? PartHtml : PartText,
                          settings,  job.convertTo == kNotesTarget && job.messageTextConversion == 1};
    collection.walk(record);
    std::fclose(out.release());
    return true;
}

void convertSenderAndSubject(const BodyTextState &state, MessageRecord &record, const EngineSwitches &settings,
                             const EngineGlobals &job) {
    ItemFields &f = record.Fields;
    const bool sentMode = settings.sent || (settings.d155 && state.sentItemsFolder);
    // The first slot is used whatever its recipient type; when it is empty, the sent-mode step
    // changes nothing.
    const RecipientRecord *first = usedRecipientSlots(record) > 0 ? record.Recipients[0] : nullptr;
    if (sentMode && first) {
        const std::string &owner = settings.sentAddress;
        // With no sent address configured, sent mode swaps the sender on every item but adds no
        // tag. With one, only items sent from that address are changed, and those are tagged.
        if (owner.empty() || equalsNoCase(owner, qp::record::text(f.SenderAddress))) {
            if (!owner.empty()) {
                std::string subject = "[SENT] " + std::string(qp::record::text(f.Subject));
                // "[SENT] " takes 7 of the 256 bytes, so at most 249 bytes of the old subject
                // remain.
                qp::record::setText(f.Subject, std::string_view(subject).substr(0, kSentTextLimit));
            }
            std::string name(qp::record::text(first->Name).substr(0, kSentTextLimit));
            std::string address(qp::record::text(first->Address).substr(0, kSentTextLimit));
            qp::record::setText(f.SenderName, name);
            qp::record::setText(f.SenderAddress, address);
        }
    }
    if (settings.d20) {
        std::string name(qp::record::text(f.SenderName));
        std::size_t paren = name.find('(');
        if (paren != std::string::npos) {
            // "Sales Desk (Berlin)" has "(" at 11 and a blank at 10, so the name is cut to 10
            // bytes, "Sales Desk". This runs after the sent-mode swap and so also trims a name
            // taken from the recipient.
            if (paren > 0 && name[paren - 1] == ' ')
                --paren;
            name.resize(paren);
            qp::record::setText(f.SenderName, name);
        }
    }
    if (settings.d140) {
        const int used = usedRecipientSlots(record);
        for (int i = 0; i < used; ++i)
            if (RecipientRecord *recipient = record.Recipients[i]; recipient && recipient->Address[0] == '/')
                qp::record::setText(recipient->Address, "");
        // The sender needs its own test, because sent mode may already have copied such an address
        // from the first recipient.
        if (f.SenderAddress[0] == '/')
            qp::record::setText(f.SenderAddress, "");
    }
    // Any nonzero conversion rewrites the subject, whatever the target; collectBodies rewrites
    // bodies only for the Notes target with conversion 1.
    if (job.messageTextConversion)
        qp::record::setText(f.Subject, rewriteEuroSignsForNotes(qp::record::text(f.Subject)));
}

} // namespace qp::engine
