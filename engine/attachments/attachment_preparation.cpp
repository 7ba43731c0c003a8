// Attachment preparation: the item rewrites, the walk over the record and
// its nested records, and the steps of each part.
#include "engine/attachments/attachment_preparation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "engine/attachments/attachment_detach.h"
#include "engine/attachments/attachment_metadata.h"
#include "engine/attachments/pdf_consolidation.h"
#include "engine/attachments/tnef_unpacking.h"
#include "engine/job/engine_job.h"
#include "engine/job/write_outcomes.h"
#include "engine/log/job_log.h"
#include "engine/record/message_size.h"
#include "engine/record/text_part_wrap.h"
#include "engine/utilities/string_utils.h"
#include "platform/file_reader.h"
#include "platform/message_box.h"

namespace qp::engine {

namespace {

// The bytes of a text body read at a time when it is searched for HTML.
constexpr std::size_t kHtmlSearchBlock = 4096;

bool containsNoCase(std::string_view text, std::string_view pattern) {
    return findNoCase(text, pattern) != std::string_view::npos;
}

std::string nameOf(const PartRecord &part) { return std::string(qp::record::text(part.Name)); }

// Whether a text body holds an HTML document: a line (up to 1,020
// characters at a time) that, upper-cased and without its leading blanks,
// begins with "<HTML>", "<HTML LANG", "<!DOCTYPE HTML" or "<X-HTML>".
// The pieces tested are those that fgets with a buffer of 1,021 bytes
// gives (up to and with a line feed, a longer line in pieces of 1,020
// bytes, each read as a C text that ends at a NUL), read straight from the
// file's descriptor.
bool pieceBeginsHtml(std::string_view piece) {
    piece = piece.substr(0, piece.find('\0'));
    const std::size_t text = piece.find_first_not_of(" \t");
    if (text == std::string_view::npos)
        return false;
    piece.remove_prefix(text);
    // The comparison ignores ASCII case, so "<html>" and "<!doctype html>" match. "<html xmlns="
    // does not, as only ">" or " LANG" may follow the tag name.
    for (std::string_view start : {"<HTML>", "<HTML LANG", "<!DOCTYPE HTML", "<X-HTML>"})
        if (startsWithNoCase(piece, start))
            return true;
    return false;
}

// Each round of the outer loop builds one piece, and `have` and `at` carry the unread rest of the
// block over to the next. With pieces of 1,020 bytes and no line feed, four pieces use 4,080 bytes
// of the first block; the fifth takes the last 16, reads another block and adds 1,004. A last line
// without a line feed is still tested, because the end of the file stops the search only in a
// round that gathers nothing.
bool textBodyHoldsHtml(const std::string &path) {
    platform::FileReader file(path);
    if (!file.isOpen())
        return false;
    char block[kHtmlSearchBlock];
    std::size_t have = 0, at = 0;
    char piece[kHtmlSearchLine];
    for (;;) {
        std::size_t length = 0;
        while (length < kHtmlSearchLine) {
            if (at == have) {
                const long got = file.read(block, sizeof block);
                // A read that fails ends the search as the stream's did.
                if (got < 0)
                    return false;
                if (got == 0)
                    break;
                have = static_cast<std::size_t>(got);
                at = 0;
            }
            const std::size_t room = std::min(kHtmlSearchLine - length, have - at);
            const void *feed = std::memchr(block + at, '\n', room);
            const std::size_t taken =
                feed ? static_cast<std::size_t>(static_cast<const char *>(feed) - (block + at)) + 1 : room;
            std::memcpy(piece + length, block + at, taken);
            length += taken;
            at += taken;
            if (feed)
                break;
        }
        if (length == 0)
            return false;
        if (pieceBeginsHtml(std::string_view(piece, length)))
            return true;
    }
}

// Targets whose messages carry attachments Base64-encoded, so that an
// attachment counts 4/3 of its size toward the message size limit.
bool encodesAttachments(int target) {
    switch (target) {
    case 2:
    case 11:
    case 18:
    case 36:
    case 40:
    case 41:
    case 42:
    case 45:
    case 49: return true;
    default: return false;
    }
}

// One com_AttachSize call.
class ItemPreparation {
public:
    // The limit is widened to 64 bits before the multiplication, so a large setting cannot
    // overflow an int; 5000 gives 5,000,000 bytes. The records, settings and job are held by
    // reference and must outlive this object, while the work directory is copied.
    ItemPreparation(RecordState &records, std::string_view workDir, int maxAttachSize, bool itemHasHtml,
                    const EngineSwitches &settings, const EngineGlobals &job)
        : records_(records), workDir_(workDir), maxAttachBytes_(static_cast<std::int64_t>(maxAttachSize) * 1000),
          itemHasHtml_(itemHasHtml), settings_(settings), job_(job) {}

    bool detachFailed() const { return detachFailed_; }

    // An embedded record goes through all these steps before the next part of its parent. The
    // running message size, the listing level and the failure flag belong to the object and so
    // span all levels, while the HTML charset is local to each record. itemHasHtml_ is the outer
    // item's answer, whatever a nested record holds. Once a detach copy has failed, no further
    // part is visited at any level.
    void walk(MessageRecord &record) {
        ItemFields &f = record.Fields;
        if (settings_.logParts)
            logFormat("debug: List parts for message: %s", titleOf(record).c_str());

        const int recipients = usedRecipientSlots(record);
        for (int i = 0; i < recipients; ++i) {
            RecipientRecord *recipient = record.Recipients[i];
            if (!recipient)
                continue;
            if (settings_.d107 && recipient->Type == RecipBcc)
                recipient->Type = RecipCc;
            if (settings_.d58) {
                singleQuotes(recipient->Name);
                singleQuotes(recipient->Address);
            }
        }
        if (settings_.d58) {
            singleQuotes(f.SenderName);
            singleQuotes(f.SenderAddress);
        }

        // Has to come before the part loop, so that the bodies it turns into attachments go
        // through the attachment steps and size limits.
        chooseHtmlBody(record);
        // The charset of the record's first HTML body that names one.
        std::string htmlCharset;

        const int parts = usedPartSlots(record); // parts added below are not visited
        for (int i = 0; i < parts && !detachFailed_; ++i) {
            PartRecord *part = record.Parts[i];
            if (!part)
                continue;
            if (part->Kind == PartEmbedded) {
                if (settings_.logParts)
                    logFormat("debug: embedded message found at level %d", level_);
                if (part->SubMessage) {
                    ++level_;
                    walk(*part->SubMessage);
                    --level_;
                }
                continue;
            }
            partSteps(record, i, htmlCharset);
        }

        if (settings_.logParts) {
            logFormat("debug: End parts for: %s", titleOf(record).c_str());
            platform::messageBoxes().show(std::string(workDir_), "Check parts now", platform::MessageBoxButton::Ok);
        }
        // The slot count is taken anew here, so parts added by the unpacking are covered too, as
        // are text bodies that became HTML. If no charset was found, the field stays empty.
        for (int i = 0; i < usedPartSlots(record); ++i) {
            PartRecord *part = record.Parts[i];
            if (part && part->Kind == PartHtml && part->Charset[0] == '\0')
                qp::record::setText(part->Charset, htmlCharset);
        }
    }

private:
    static std::string titleOf(const MessageRecord &record) {
        const int kind = record.Fields.ObjectType;
        return std::string(kind == 2 || kind == 3 ? qp::record::text(record.Fields.Title)
                                                  : qp::record::text(record.Fields.Subject));
    }

    template <std::size_t N>
    static void singleQuotes(char (&field)[N]) {
        for (std::size_t i = 0; i < N && field[i]; ++i)
            if (field[i] == '"')
                field[i] = '\'';
    }

    // Of several HTML bodies the largest stays the body; the smaller ones
    // become attachments. All of them get ".html" on their names.
    static void chooseHtmlBody(MessageRecord &record) {
        std::vector<PartRecord *> html;
        for (int i = 0; i < usedPartSlots(record); ++i)
            if (record.Parts[i] && record.Parts[i]->Kind == PartHtml)
                html.push_back(record.Parts[i]);
        if (html.size() < 2)
            return;
        std::uint32_t largest = 0;
        for (const PartRecord *part : html)
            largest = std::max(largest, qp::record::get(part->Size));
        for (PartRecord *part : html) {
            // Only parts below the maximum change kind: of sizes 500, 2,000 and 2,000 the first
            // becomes an attachment and both others stay bodies.
            if (part->Size < largest)
                part->Kind = PartAttachment;
            qp::record::setText(part->Name, nameOf(*part) + ".html");
        }
    }

    // The order of the steps matters, as each works on the Kind and Size that earlier ones left. A
    // text body found to hold HTML is treated as an HTML body from there on, and a body that
    // becomes an attachment falls under the attachment rules, removal and detaching included. A
    // return ends the steps for this part only.
    void partSteps(MessageRecord &record, int i, std::string &htmlCharset) {
        PartRecord &part = *record.Parts[i];
        const std::string path = qp::record::partFileName(workDir_, record.Fields.MessageNumber, i);

        // 1-2. Size and listing.
        if (part.Size == 0)
            part.Size = partFileLength(path);
        if (settings_.logParts)
            logFormat("debug: PartType=%d, Len=%lu, Name=%s, File=%s, ContentID=%s, charset=%s|", int(part.Kind),
                      static_cast<unsigned long>(part.Size), nameOf(part).c_str(), path.c_str(),
                      std::string(qp::record::text(part.ContentId)).c_str(),
                      std::string(qp::record::text(part.Charset)).c_str());

        // 3-4. The HTML charset, and HTML hiding in a text body.
        if (part.Kind == PartHtml && htmlCharset.empty())
            htmlCharset = std::string(qp::record::text(part.Charset));
        if (!itemHasHtml_ && !settings_.noHtml && part.Kind == PartText && textBodyHoldsHtml(path))
            part.Kind = PartHtml;

        // 5-8. Bodies that become attachments.
        const std::string htmlAttachmentName = "HTML Attachment " + std::to_string(i + 1) + ".html";
        // This runs after the charset was noted, so a body made an attachment here can still
        // supply it to others. Slot 0 gives "HTML Attachment 1.html".
        if (settings_.htmlAttach && part.Kind == PartHtml) {
            part.Kind = PartAttachment;
            qp::record::setText(part.Name, htmlAttachmentName);
        }
        if (settings_.d180 && part.Kind == PartHeaders) {
            part.Kind = PartAttachment;
            if (!endsWithNoCase(nameOf(part), ".txt"))
                qp::record::setText(part.Name, nameOf(part) + ".txt");
        }
        if (part.Kind == PartHtml && part.Size > kMaxBodyBytes) {
            part.Kind = PartAttachment;
            qp::record::setText(part.Name, htmlAttachmentName);
        }
        if (part.Kind == PartText && (part.Size > kMaxBodyBytes || settings_.textAttach)) {
            part.Kind = PartAttachment;
            if (nameOf(part) == "Message Text")
                qp::record::setText(part.Name, "Text Attachment.txt");
        }

        // 9-10. Wrapping, and text turned into HTML.
        if (part.Kind == PartText && settings_.wrapWidth != 0)
            wrapTextPart(path, workDir_, settings_.wrapWidth);
        if (part.Kind == PartText && settings_.d185 && !itemHasHtml_) {
            wrapTextPart(path, workDir_, kWrapAsHtml);
            part.Kind = PartHtml;
        }

        // 11. TNEF containers.
        if (part.Kind == PartAttachment && equalsNoCase(nameOf(part), "winmail.dat")) {
            // The container is opened only when the switch asks for it, because && skips the call
            // otherwise. It is dropped when the unpacking succeeded, and with d87 in either case.
            const bool unpacked = settings_.unpackWinmail && unpackTnef(records_, record, path, workDir_).unpacked();
            if (unpacked || settings_.d87)
                part.Kind = PartRemoved;
        }

        // 12. Empty attachments go.
        if (part.Kind == PartAttachment && part.Size == 0) {
            part.Kind = PartRemoved;
            logFormat("QP Info: removing zero length attachment %s", nameOf(part).c_str());
            return;
        }

        // 13-18. Size limits.
        if (settings_.noAttachCheck)
            return;
        // Listed extensions are detached whatever the size and ahead of the exemptions below, so
        // the list also catches parts with a ContentId and "rawrfc.dat".
        if (!settings_.detachExtensions.empty() && part.Kind == PartAttachment && hasDetachExtension(part)) {
            detach(record, i);
            return;
        }
        if (settings_.d204 && part.ContentId[0] != '\0')
            return;
        if (part.Kind == PartAttachment) {
            const std::string name = nameOf(part);
            if (settings_.logFiles && !equalsNoCase(name, "message text"))
                logFormat("Attachment: size=%lu, name=%s", static_cast<unsigned long>(part.Size), name.c_str());
            if (equalsNoCase(name, "rawrfc.dat"))
                return;
            if (job_.maxMessageSize != 0) {
                // Dividing before multiplying drops a remainder of one or two bytes: for an
                // encoding target, 3,000,001 bytes count as 4,000,000.
                const std::int64_t share =
                    encodesAttachments(job_.convertTo) ? std::int64_t(part.Size / 3) * 4 : std::int64_t(part.Size);
                runningSize_ += share;
                if (runningSize_ > job_.maxMessageSize) {
                    logFormat("Detaching %s at message size %ld", name.c_str(), static_cast<long>(runningSize_));
                    // The detached part no longer counts, so smaller parts after it may still fit.
                    // With a limit of 10,000,000 and shares of 8,000,000, 4,000,000 and 1,600,000,
                    // the second would make 12,000,000 and is detached, while the third brings the
                    // sum to 9,600,000 and passes.
                    runningSize_ -= share;
                    detach(record, i);
                    return;
                }
            }
        }
        if (part.Size == 0) {
            if (part.Kind != PartText && settings_.removeZeroLengthAttachments)
                logFormat("Removing zero length attachment %s", nameOf(part).c_str());
            return;
        }
        if (part.Kind != PartAttachment || static_cast<std::int64_t>(part.Size) <= maxAttachBytes_)
            return;
        // For target 24, ".msg" anywhere in the name exempts a part from the size limit per
        // attachment, but not from the extension list or the message limit above.
        if (job_.convertTo == 24 && containsNoCase(nameOf(part), ".msg"))
            return;
        detach(record, i);
    }

    // Whether the name holds one of the /DETACHEXT extensions (any case).
    bool hasDetachExtension(const PartRecord &part) const {
        const std::string name = nameOf(part);
        std::string_view list = settings_.detachExtensions;
        // The list "doc,.xls,,zip" is tested as ".doc", ".xls" and ".zip"; the empty item is
        // skipped, since a lone "." would match every name with a dot. The extension may stand
        // anywhere in the name, so "doc" also catches "plan.docx" and "plan.doc.bak".
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view item = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (item.empty())
                continue;
            std::string extension(item.front() == '.' ? "" : ".");
            extension += item;
            if (containsNoCase(name, extension))
                return true;
        }
        return false;
    }

    // The flag is set and not cleared again, because it both stops the walk and decides
    // prepareItem's return value. A notice that cannot be written does not set it.
    void detach(MessageRecord &record, int i) {
        if (detachPart(record, i, workDir_, settings_, job_).copyFailed)
            detachFailed_ = true;
    }

    RecordState &records_;
    std::string workDir_;
    std::int64_t maxAttachBytes_;
    bool itemHasHtml_;
    const EngineSwitches &settings_;
    const EngineGlobals &job_;
    std::int64_t runningSize_ = 0; // bytes counted toward the message size limit
    int level_ = 0;                // nesting level of the part listing
    bool detachFailed_ = false;
};

template <std::size_t N>
void prefixText(char (&field)[N], const std::string &prefix) {
    qp::record::setText(field, prefix + " " + std::string(qp::record::text(field)));
}

} // namespace

// To be called before the items of a folder are prepared: the path stays in the state and goes
// into the metadata line of each item until the next call.
void noteMetadataFolder(PreparationState &state, std::string_view folderName) {
    state.metadataFolder = metadataFolderPath(folderName);
}

// The prefixes go on first, so the part listing and the metadata line show them. The metadata line
// and the size estimate come after the walk and the PDF consolidation, and so describe the message
// with its notices and new names. A failed detach copy gives -1 only at the end, when the metadata
// line and the report counts have already been made.
int prepareItem(EngineJob &engineJob, MessageRecord &record, std::string_view workDir, int maxAttachSize) {
    PreparationState &state = engineJob.preparation;
    RecordState &records = engineJob.records;
    const EngineSwitches &settings = engineJob.switches;
    EngineGlobals &job = engineJob.globals;
    ItemFields &f = record.Fields;
    if (settings.d316)
        f.MsgUnRead = 0;
    if (!settings.subjectPrefix1.empty() && f.ObjectType == 0)
        prefixText(f.Subject, settings.subjectPrefix1);
    if (!settings.subjectPrefix2.empty() && (f.ObjectType == 2 || f.ObjectType == 3))
        prefixText(f.Title, settings.subjectPrefix2);

    // Asked before the walk, because the walk changes kinds; a text part turned into HTML on the
    // way must not alter the answer for the parts after it.
    bool itemHasHtml = false;
    for (int i = 0; i < usedPartSlots(record); ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartHtml)
            itemHasHtml = true;

    ++job.preparedItemCount;
    ItemPreparation item(records, workDir, maxAttachSize, itemHasHtml, settings, job);
    item.walk(record);

    consolidatePdfs(record, workDir, job.detachDir, job.maxMessageSize);

    if (settings.metadataFile)
        appendMetadataLine(job.metadataPath, record, state.metadataFolder, workDir, settings.metadataSetting,
                           job.locale);

    const LogState &log = engineJob.log;
    if (log.reportOn && log.report) {
        MessageSize size = estimateMessageSize(record, job.workDir, settings);
        if (settings.logMessageSize)
            logFormat("debug: msgsize calc, final size=%lu", static_cast<unsigned long>(size.bytes));
        job.attachmentCount += size.attachments;
        const int kind = f.ObjectType;
        // An ObjectType outside the array is left out of the counts per type, while its
        // attachments and size are still added.
        if (kind >= 0 && kind < static_cast<int>(std::size(job.objectCounts)))
            ++job.objectCounts[kind];
        // 1,536 bytes give 1.5. The same float goes into the total and into `reported`, so that
        // taking the item back can subtract exactly what was added.
        const float kilobytes = static_cast<float>(static_cast<double>(size.bytes) / 1024.0);
        job.totalKB += kilobytes;
        // Taken back should the writer refuse the item.
        engineJob.writeOutcomes.reported = {true, kind, size.attachments, kilobytes};
    }

    if (item.detachFailed()) {
        logLine("QP Error: DETACH directory has become unwritable");
        return -1;
    }
    return 0;
}

// Goes by the Kind at the time of the call: files of bodies and of parts marked PartRemoved or
// PartUpload stay in place, and nested records are not entered. The file name is built from the
// slot index, so the parts must still be in the slots they had when their files were written. A
// file that cannot be removed is passed over.
void deleteAttachmentFiles(const MessageRecord &record, std::string_view workDir) {
    for (int i = 0; i < usedPartSlots(record); ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartAttachment)
            std::remove(qp::record::partFileName(workDir, record.Fields.MessageNumber, i).c_str());
    }
}

} // namespace qp::engine
