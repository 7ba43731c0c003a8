// The attachment reader.
#include "connectors/mapi/attachments.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "connectors/mapi/attachment_names.h"
#include "connectors/mapi/embedded_message.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/message_file_export.h"
#include "connectors/mapi/ole_contents.h"
#include "platform/clock.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_rtf.h"
#include "toolkit/rfc822_parser.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Walks a MAPI message's attachment table and turns its rows into parts of a MessageRecord, with
// their data in files of the work directory. For a row, AttachmentReader opens the attachment and
// either reads an embedded message or copies the data stream to a part file, names it through
// attachmentName and adds the part. A file that holds the item itself in MIME form goes to
// parseMessageAttachment, which replaces the record's parts. PartCount is the shared state: it
// picks the slot and the file name of the next part, so the path is taken before the count is
// raised.
constexpr ULONG kMethodByValue = 1;
constexpr ULONG kMethodEmbedded = 5;
constexpr ULONG kMethodOle = 6;
constexpr ULONG kExceptionReplaceTime = 0x7FF90040;
constexpr ULONG kExceptionStartTime = 0x7FFB0040;
constexpr std::size_t kContentIdLimit = 512;
constexpr const char *kOleContentsName = "oleatt.dat";

enum Column {
    ColFileNameW,
    ColNumber,
    ColSize,
    ColLongFileNameW,
    ColDataObject,
    ColMimeTag,
    ColDisplayName,
    ColFileNameA,
    ColContentId,
    ColHidden,
    ColLongFileNameA,
    ColReplaceTime,
    ColStartTime,
};

// Row goes on with the following row, also when the current attachment was skipped; Stop ends the
// loop in run and leaves the remaining rows unread.
enum class Next { Row, Stop };

// Going through the 32-bit ULONG keeps a negative HRESULT from being sign-extended where unsigned
// long has 64 bits: E_NOINTERFACE (0x80004002) is logged as 2147500034.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// A file that cannot be measured counts as 0, and a size beyond 32 bits is capped instead of
// wrapping: 5 GiB gives 4294967295, not 1 GiB.
std::uint32_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
}

std::optional<std::string> optionalText(const mapi::SRow &row, ULONG tag) {
    const mapi::SPropValue *value = valueIn(row, tag);
    return value ? std::optional<std::string>(textOf(*value)) : std::nullopt;
}

// GetProps returns a value for every tag asked for and marks a missing one with type PT_ERROR, so
// positions keep matching the tag list and the type has to be tested before the value is used.
bool present(const mapi::SPropValue &value) { return mapi::PROP_TYPE(value.ulPropTag) != mapi::PT_ERROR; }

std::optional<std::string> optionalText(const mapi::SPropValue &value) {
    return present(value) ? std::optional<std::string>(textOf(value)) : std::nullopt;
}

// Property values of GetProps, freed with the binding.
struct HeldValues {
    explicit HeldValues(MapiBinding &mapi) : mapi(mapi) {}
    ~HeldValues() { mapi.MAPIFreeBuffer(values); }
    // The destructor frees the buffer, so a copy would free it a second time.
    HeldValues(const HeldValues &) = delete;
    HeldValues &operator=(const HeldValues &) = delete;
    MapiBinding &mapi;
    ULONG count = 0;
    mapi::SPropValue *values = nullptr;
};

// readMessageFile asks this before it lets a parsed message replace the parts, because an embedded
// message already read into the record would be cleared with them.
bool holdsEmbeddedMessage(const MessageRecord &record) {
    const int count = record.Fields.PartCount;
    for (int i = 0; i < count && i < RecordMaxParts; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartEmbedded)
            return true;
    return false;
}

// Whether the first bytes of a file name a message header, or the file
// begins as a MIME entity.
bool beginsLikeAMessage(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // The string is cut to the bytes really read, so a file shorter than the search window is not
    // searched with trailing zeros. The header names may stand anywhere in that window, while the
    // two MIME headers tested last must be at the very start.
    std::string head(kHeaderSearchBytes, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    for (std::string_view name : {"From:", "Subject:", "Date:", "Message-ID:"})
        if (findNoCase(head, name) != std::string::npos)
            return true;
    // Outlook keeps a signed message's MIME form without the message's own
    // header lines: it begins with its MIME entity headers.
    return startsWithNoCase(head, "MIME-Version:") || startsWithNoCase(head, "Content-Type:");
}

// Reads the attachments of one message in a single run. It keeps references to the state, the
// record and the work directory string, so it must not outlive the call that creates it.
class AttachmentReader {
public:
    AttachmentReader(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                     const AttachmentReadMode &mode)
        : state_(state), record_(record), message_(message), workDir_(workDir), mode_(mode) {}

    void run() {
        ComPtr<mapi::IMAPITable> table;
        if (message_->GetAttachmentTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())) != com::S_OK ||
            !table)
            return;
        const TagList columns{mapi::PR_ATTACH_FILENAME_W,
                              mapi::PR_ATTACH_NUM,
                              mapi::PR_ATTACH_SIZE,
                              mapi::PR_ATTACH_LONG_FILENAME_W,
                              mapi::PR_ATTACH_DATA_OBJ,
                              mapi::PR_ATTACH_MIME_TAG_A,
                              mapi::PR_DISPLAY_NAME_A,
                              mapi::PR_ATTACH_FILENAME_A,
                              mapi::PR_ATTACH_CONTENT_ID_W,
                              mapi::PR_ATTACHMENT_HIDDEN,
                              mapi::PR_ATTACH_LONG_FILENAME_A,
                              kExceptionReplaceTime,
                              kExceptionStartTime};
        HeldRows rows(state_.mapi);
        if (state_.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()) != com::S_OK)
            return;
        if (state_.switches.debug)
            com_Log("debug: Attachments found: %d", int(rows.count()));
        rowCount_ = rows.count();
        if (rowCount_ == 0)
            return;
        // The class is read once before the rows, because readMessageFile needs it to tell an
        // S/MIME item from a mail that merely carries a message.
        messageClass_ = oneText(state_.mapi, message_, mapi::PR_MESSAGE_CLASS_A).value_or("");
        // The rows read are limited to the record's part slots, but rowCount_ keeps the full
        // number, which the sole-attachment test in readMessageFile relies on.
        const ULONG total = std::min<ULONG>(rowCount_, RecordMaxParts);
        for (ULONG i = 0; i < total; ++i)
            if (readOne(rows.row(i)) == Next::Stop)
                break;
    }

private:
    // Opens one attachment and takes it to the point where it is a part: embedded messages branch
    // off to readEmbedded, while binary and OLE data are copied to a file, named, and handed to
    // readMessageFile or addAttachment. The file is written before a part is allocated for it.
    Next readOne(const mapi::SRow &row) {
        const bool debug = state_.switches.debug;
        const mapi::SPropValue *number = valueIn(row, mapi::PR_ATTACH_NUM);
        ComPtr<mapi::IAttach> attach;
        // A row without a number, or an attachment that does not open, ends the whole reading; the
        // failures further down mostly skip just the one attachment.
        if (!number ||
            message_->OpenAttach(ULONG(number->Value.l), nullptr, 0,
                                 reinterpret_cast<mapi::IAttach **>(attach.receive())) != com::S_OK ||
            !attach)
            return Next::Stop;
        if (mode_.skipHidden) {
            const mapi::SPropValue *hidden = valueIn(row, mapi::PR_ATTACHMENT_HIDDEN);
            // A hidden attachment with a content id is kept, since an HTML body can show it as an
            // inline picture through that id.
            if (hidden && hidden->Value.b && !valueIn(row, mapi::PR_ATTACH_CONTENT_ID_W)) {
                if (debug)
                    com_Log("debug: skipping hidden attachment");
                return Next::Row;
            }
        }
        const TagList tags{mapi::PR_ATTACH_METHOD, mapi::PR_DISPLAY_NAME_W, mapi::PR_ATTACH_FILENAME_A,
                           mapi::PR_ATTACH_LONG_FILENAME_A};
        HeldValues props(state_.mapi);
        if (com::FAILED(attach->GetProps(tags.get(), 0, &props.count, &props.values)) || !props.values ||
            props.count < 4)
            return Next::Row;
        // A missing method becomes 0, which matches no case below, so such an attachment is
        // skipped.
        const LONG method = present(props.values[0]) ? props.values[0].Value.l : 0;

        ComPtr<mapi::IStream> stream;
        HRESULT opened = com::S_OK;
        switch (ULONG(method)) {
        case kMethodEmbedded: return readEmbedded(row, attach.get());
        case kMethodByValue:
            if (debug)
                com_Log("debug: binary attachment found");
            opened = attach->OpenProperty(mapi::PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                                          reinterpret_cast<mapi::IUnknown **>(stream.receive()));
            break;
        case kMethodOle:
            if (debug)
                com_Log("debug: OLE attachment found");
            // Asking for a docfile stream yields the object's storage as the bytes of a compound
            // file. It can thus be copied like binary data, and oleContents can open the resulting
            // file as a storage again.
            opened =
                attach->OpenProperty(mapi::PR_ATTACH_DATA_OBJ, &mapi::IID_IStreamDocfile, 0, mapi::MAPI_DEFERRED_ERRORS,
                                     reinterpret_cast<mapi::IUnknown **>(stream.receive()));
            if (opened == com::E_NOINTERFACE) {
                com_Log("QP Warning: StreamDocfile interface not supported, trying Storage");
                return Next::Row;
            }
            break;
        default: return Next::Row;
        }
        if (opened != com::S_OK) {
            com_Log("QP Warning: error %lu on OpenProperty for attachment, method=%ld", bitsOf(opened), long(method));
            return Next::Row;
        }
        if (!stream) {
            com_Log("QP Warning: unable to open stream for attachment, method=%ld", long(method));
            return Next::Row;
        }

        // The indexes 1 to 3 follow the order of the tag list given to GetProps above; a change to
        // that list must be made here too.
        AttachmentNameSources sources;
        sources.displayName = optionalText(props.values[1]);
        sources.fileName = optionalText(props.values[2]);
        sources.longFileName = optionalText(props.values[3]);
        sources.rowLongFileNameW = optionalText(row, mapi::PR_ATTACH_LONG_FILENAME_W);
        sources.rowFileNameW = optionalText(row, mapi::PR_ATTACH_FILENAME_W);
        sources.rowLongFileNameA = optionalText(row, mapi::PR_ATTACH_LONG_FILENAME_A);
        sources.rowFileNameA = optionalText(row, mapi::PR_ATTACH_FILENAME_A);
        sources.mimeTag = optionalText(row, mapi::PR_ATTACH_MIME_TAG_A);
        sources.rowDisplayName = optionalText(row, mapi::PR_DISPLAY_NAME_A);
        AttachmentName named = attachmentName(sources, record_, state_.switches.noUnicode);
        std::string contentId = optionalText(row, mapi::PR_ATTACH_CONTENT_ID_W).value_or("");
        if (contentId.size() > kContentIdLimit) {
            std::size_t n = kContentIdLimit;
            // Steps back over UTF-8 continuation bytes so that the cut never splits a character.
            // With a three-byte character at bytes 511 to 513, byte 512 is a continuation byte, n
            // moves to 511, and the whole character is dropped.
            while (n > 0 && (static_cast<unsigned char>(contentId[n]) & 0xC0) == 0x80)
                --n;
            contentId.resize(n);
        }

        // PartCount has not been raised yet, so the file gets the number of the part that
        // addAttachment will fill.
        const std::string path = partPath();
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (!file) {
            com_Log("QP Warning: cannot create the attachment file %s", path.c_str());
            return Next::Row;
        }
        bool bitmap = false;
        const bool copied = copyAttachmentStream(state_, record_, stream.get(), file, bitmap);
        // Buffered bytes may reach the disk only at the close, so its result counts as part of the
        // copy. An incomplete copy is logged, and the attachment is still added with what was
        // written.
        const bool closed = std::fclose(file) == 0;
        stream.reset();
        if (!copied || !closed)
            com_Log("QP Warning: the attachment %s could not be written whole", named.name.c_str());

        const bool ole = ULONG(method) == kMethodOle;
        // This name has no extension, so the data decides: a stream beginning with "BM" gives
        // "Untitled Attachment.bmp", any other ".jpg". OLE objects are left to oleContents, which
        // looks at their extracted contents.
        if (!ole && equalsNoCase(named.name, "Untitled Attachment"))
            named.name += bitmap ? ".bmp" : ".jpg";
        if (state_.switches.debug)
            com_Log("debug: attachname=%s, contentid=%s", named.name.c_str(), contentId.c_str());

        // The flag is tested rather than the default name, because uniquePartName may have turned
        // "message.eml" into "message2.eml".
        if (equalsNoCase(named.name, "smime.p7m") || named.messageFile)
            return readMessageFile(path, named.name, contentId);
        return addAttachment(path, named.name, contentId, ole);
    }

    // Reads an attached message in one of two ways: in nested mode it is converted into a
    // submessage of the record, otherwise it is written whole to a message file that becomes an
    // ordinary attachment.
    Next readEmbedded(const mapi::SRow &row, mapi::IAttach *attach) {
        if (state_.switches.debug)
            com_Log("debug: embedded attachment found");
        if (const mapi::SPropValue *display = valueIn(row, mapi::PR_DISPLAY_NAME_A)) {
            const std::string name = textOf(*display);
            // The whole display name must match, without regard to case, so a name such as
            // "Untitled 2" is still read.
            if (equalsNoCase(name, "Untitled") || equalsNoCase(name, "Naamloos"))
                return Next::Row;
        }
        ComPtr<mapi::IUnknown> opened;
        const HRESULT result = attach->OpenProperty(mapi::PR_ATTACH_DATA_OBJ, &mapi::IID_IMessage, 0, 0,
                                                    reinterpret_cast<mapi::IUnknown **>(opened.receive()));
        if (result != com::S_OK || !opened) {
            com_Log("QP Warning: Unable to open embedded message, error %lu", bitsOf(result));
            return Next::Row;
        }
        // The object was requested as an IMessage, which makes the cast valid. Detaching and
        // adopting passes on the one reference held, so it is released exactly once.
        auto embedded = ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
        // The limit stops the recursion through convertMessage: at a depth equal to
        // kMaxEmbeddingDepth the next level is left out, one level less still reads it.
        if (mode_.nested && mode_.depth + 1 > kMaxEmbeddingDepth) {
            com_Log("QP Warning: embedded message nested deeper than %d levels left out", kMaxEmbeddingDepth);
            return Next::Row;
        }
        if (com_AllocPart(&record_) == 0)
            return Next::Stop;
        // The allocated part sits at index PartCount and is not counted until the code here raises
        // the count.
        const int index = record_.Fields.PartCount;
        PartRecord *part = record_.Parts[index];
        if (mode_.nested) {
            part->Kind = PartEmbedded;
            record_.Fields.PartCount = index + 1;
            if (com_AllocSubMsg(&record_, index) == 0 || !part->SubMessage)
                return Next::Row;
            MessageRecord &nested = *part->SubMessage;
            // The nested record starts with the outer code page, which is what the conversion of
            // 8-bit attachment names reads from a record.
            nested.Fields.CodePage = record_.Fields.CodePage;
            convertMessage(state_, embedded.get(), nested, workDir_, mode_.depth + 1);
            return Next::Row;
        }
        // The path has to be taken before PartCount is raised, or it would carry the number of the
        // following part.
        const std::string path = partPath();
        (void)record::setText(part->Name, "Outlook Message.msg");
        part->Kind = PartAttachment;
        record_.Fields.PartCount = index + 1;
        (void)writeMessageFile(state_, embedded.get(), path, record_);
        // Measured after the export, so the part's size is that of the file on disk, or 0 when
        // none was written.
        part->Size = fileSize(path);
        return Next::Row;
    }

    // A whole message in MIME form: parsed into the record when it is the
    // item itself in another form (an S/MIME message, or a message whose
    // only attachment it is); otherwise, and when the parse fails, kept as
    // an attachment.
    Next readMessageFile(const std::string &path, const std::string &name, const std::string &contentId) {
        // The debug copy comes first because parsing moves the file away from this path.
        if (state_.switches.mailDebug)
            copyForDebug(path);
        if (!beginsLikeAMessage(path)) {
            com_Log("EML attachment does not appear to be valid MIME encoded");
            return addAttachment(path, name, contentId, false);
        }
        // A mail that merely carries a MIME message beside its own body and
        // attachments keeps them all: only the S/MIME form and a sole
        // message attachment stand for the item itself.
        const bool standsForItem = startsWithNoCase(messageClass_, "IPM.Note.SMIME") || rowCount_ == 1;
        // Parsing throws away the parts read so far, so it is done only when the file stands for
        // the item and no embedded message would be lost.
        if (!standsForItem || holdsEmbeddedMessage(record_))
            return addAttachment(path, name, contentId, false);
        std::string kept;
        // A result of 0 means the record now holds the parsed message's own parts and nothing is
        // left to add. An empty path after a failure means that no file remains to attach.
        if (parseMessageAttachment(record_, path, workDir_, kept) == 0 || kept.empty())
            return Next::Row;
        // The parse attempt has changed the record's parts, so the name is checked for clashes
        // again, and the data is now at the kept path.
        return addAttachment(kept, uniquePartName(name, record_), contentId, false);
    }

    // Fills the next part slot for a file that is already written. The count is raised last, so
    // the name checks and paths used on the way do not see the unfinished part.
    Next addAttachment(const std::string &path, std::string name, const std::string &contentId, bool ole) {
        if (com_AllocPart(&record_) == 0) {
            // Without a part nothing would refer to this file any more, so it is removed here.
            std::remove(path.c_str());
            return Next::Stop;
        }
        const int index = record_.Fields.PartCount;
        PartRecord *part = record_.Parts[index];
        part->Kind = PartAttachment;
        if (equalsNoCase(name, "message.rtf")) {
            int codePage = 0;
            // A converted "message.rtf" becomes the item's HTML text instead of an attachment,
            // with a charset only when the conversion reported a code page. On any result other
            // than 1 it stays an attachment under its own name.
            if (com_Convert_RTF(path.c_str(), workDir_.c_str(), &codePage) == 1) {
                part->Kind = PartHtml;
                name = "Message Text";
                if (codePage != 0) {
                    char charset[128] = "";
                    (void)com_iso_codepage(codePage, charset);
                    (void)record::setText(part->Charset, charset);
                }
            }
        } else if (ole) {
            name = oleContents(path, name);
        }
        (void)record::setText(part->Name, name);
        (void)record::setText(part->ContentId, contentId);
        // The size is taken only now, because oleContents may have replaced the file at this path.
        part->Size = fileSize(path);
        record_.Fields.PartCount = index + 1;
        return Next::Row;
    }

    // An OLE object's contents replace its storage in the part file.
    std::string oleContents(const std::string &path, std::string name) {
        ComPtr<com::IStorage> storage;
        const std::u16string wide = com::Utf8ToWide(path);
        const HRESULT opened =
            com::StgOpenStorage(wide.c_str(), nullptr, com::STGM_SHARE_EXCLUSIVE | com::STGM_READWRITE, nullptr, 0,
                                reinterpret_cast<com::IStorage **>(storage.receive()));
        if (opened != com::S_OK || !storage) {
            com_Log("QP Warning: StgOpenStorage fail: %lu", bitsOf(opened));
            return name;
        }
        const std::string contents = workDir_ + kOleContentsName;
        // A file left by an earlier object would pass the existence test below and be taken for
        // this object's contents.
        std::remove(contents.c_str());
        const int bitmap = extractOleContents(state_, storage.get(), contents);
        // The storage holds the part file open for exclusive use, so it is released before the
        // rename replaces that file.
        storage.reset();
        // The extension is appended to whatever the name is, so "Picture" becomes "Picture.bmp";
        // the longer name is then checked for clashes again.
        if (bitmap == 1)
            name += ".bmp";
        std::error_code error;
        // When nothing was extracted, the part file keeps the object's whole storage.
        if (std::filesystem::exists(contents, error))
            std::filesystem::rename(contents, path, error);
        return uniquePartName(name, record_);
    }

    void copyForDebug(const std::string &path) {
        // The copy is an aid only: copy_file does not create the folder, and a failure is ignored.
        // The counter moves on either way, so later copies get new numbers.
        const std::string folder = state_.session.logDir + "debug/" + state_.switches.dataDebug + "/";
        const std::string copy = folder + "emlfile" + std::to_string(state_.readers.mailDebugCopies++) + ".eml";
        std::error_code error;
        if (std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error))
            com_Log("debug: copied embedded eml to %s", copy.c_str());
    }

    // The result depends on the current PartCount, so calls before and after a part is counted
    // name different files.
    std::string partPath() const {
        return record::partFileName(workDir_, record_.Fields.MessageNumber, record_.Fields.PartCount);
    }

    ExhState &state_;
    MessageRecord &record_;
    mapi::IMessage *message_;
    // A reference, not a copy: the caller's string must live as long as the reader.
    const std::string &workDir_;
    AttachmentReadMode mode_;
    ULONG rowCount_ = 0;
    std::string messageClass_;
};

} // namespace

// Replaces the record's parts with those of the message file at the given path and returns 0 when
// the parse succeeds. The file is consumed in every case; after a failed parse its bytes survive
// under the path in kept, which stays empty when they could not be saved.
int parseMessageAttachment(MessageRecord &record, const std::string &path, const std::string &workDir,
                           std::string &kept) {
    kept.clear();
    const std::string scratch = workDir + kMessageScratchName;
    std::remove(scratch.c_str());
    // The file itself carries a part file name, so it is moved aside before the old part files are
    // deleted and the parser writes new ones from number 0.
    if (std::rename(path.c_str(), scratch.c_str()) != 0) {
        std::remove(path.c_str());
        return 1;
    }
    int result = 1;
    if (std::FILE *file = std::fopen(scratch.c_str(), "rb")) {
        // The parser numbers its parts from 0: the parts it replaces go
        // first, with their files.
        (void)com_Deallocate(&record, workDir.c_str());
        result = toolkit::Parse_RFC822_Msg(file, &record, workDir.c_str(), "", 1);
        std::fclose(file);
    }
    // This runs before the result is tested, so header parts left by a failed parse are marked
    // removed as well.
    const int parts = record.Fields.PartCount;
    for (int i = 0; i < parts && i < RecordMaxParts; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartHeaders)
            record.Parts[i]->Kind = PartRemoved;
    if (result == 0) {
        std::remove(scratch.c_str());
        return 0;
    }
    // The message could not be parsed: its bytes stay for the attachment.
    const std::string next = record::partFileName(workDir, record.Fields.MessageNumber, record.Fields.PartCount);
    if (std::rename(scratch.c_str(), next.c_str()) != 0)
        std::remove(scratch.c_str());
    else
        kept = next;
    return result;
}

void readAttachments(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                     const AttachmentReadMode &mode) {
    if (!message)
        return;
    AttachmentReader(state, record, message, workDir, mode).run();
}

// Copies the stream in chunks and reports whether it starts like a bitmap. False means that a
// write fell short; an empty stream returns true with bitmap false.
bool copyAttachmentStream(ExhState &state, MessageRecord &record, com::IStream *stream, std::FILE *file, bool &bitmap) {
    bitmap = false;
    std::vector<char> buffer(kAttachmentChunkSize);
    platform::Clock &clock = platform::clock();
    std::uint64_t lastKeepAlive = clock.monotonicMilliseconds();
    bool first = true;
    for (;;) {
        ULONG got = 0;
        if (stream->Read(buffer.data(), ULONG(buffer.size()), &got) != com::S_OK || got == 0)
            return true;
        if (first) {
            // Only the first chunk can hold the signature, and the length test keeps a one-byte
            // chunk from being compared with leftover buffer contents.
            bitmap = got >= 2 && buffer[0] == 'B' && buffer[1] == 'M';
            first = false;
        }
        if (std::fwrite(buffer.data(), 1, got, file) != got)
            return false;
        // The time is checked after each chunk written, so a long copy keeps calling the status
        // callback. The monotonic clock keeps the interval right when the system time is changed.
        const std::uint64_t now = clock.monotonicMilliseconds();
        if (now - lastKeepAlive >= kKeepAliveMilliseconds) {
            lastKeepAlive = now;
            if (StatusCallback callback = state.session.statusCallback) {
                char text[] = "keepalive";
                int out1 = 0, out2 = 0, stop = 0;
                (void)callback(&record, text, 0, &out1, &out2, &stop);
            }
        }
    }
}

} // namespace qp::exh
