// The attachment list of a new MAPI mail item.
#include "connectors/mapi/attach_list.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "connectors/mapi/mail_writer.h"
#include "connectors/mapi/smime_output.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

constexpr ULONG kAttachFlagsRenderedInBody = 4; // PR_ATTACH_FLAGS: ATT_MHTML_REF
// In MAPI, a rendering position of -1 says that the attachment is not drawn at a character
// position of the body.
constexpr LONG kInlineRenderingPosition = -1;
constexpr int kUtf8CodePage = 65001;

unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// The property values of one attachment, with the texts they point into.
class AttachmentProps {
public:
    void addLong(ULONG tag, LONG value) {
        mapi::SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.l = value;
        props_.push_back(prop);
    }
    // Keeps the text and notes only its index. A pointer taken now could dangle, because a later
    // text can make the vector grow and move its strings, and a short string carries its
    // characters inside the moved object.
    void addText8(ULONG tag, std::string text) {
        texts8_.push_back(std::move(text));
        pending_.push_back({tag, texts8_.size() - 1, false});
    }
    void addWide(ULONG tag, std::u16string text) {
        wides_.push_back(std::move(text));
        pending_.push_back({tag, wides_.size() - 1, true});
    }
    // The values, pointing into the texts (which no longer move).
    const std::vector<mapi::SPropValue> &values() {
        // Turns the noted indexes into pointers, so the text properties follow the numeric ones
        // added before. Call it once all texts are in: a text added later could move those already
        // pointed to. The result also points into this object, which must outlive the SetProps
        // call that uses it.
        for (const Pending &p : pending_) {
            mapi::SPropValue prop{};
            prop.ulPropTag = p.tag;
            if (p.wide)
                prop.Value.lpszW = wides_[p.index].data();
            else
                prop.Value.lpszA = texts8_[p.index].data();
            props_.push_back(prop);
        }
        // Without this a second call would append the same text properties again.
        pending_.clear();
        return props_;
    }

private:
    // A text property waiting for its pointer; `wide` tells whether `index` counts in wides_ or in
    // texts8_.
    struct Pending {
        ULONG tag;
        std::size_t index;
        bool wide;
    };
    std::vector<mapi::SPropValue> props_;
    std::vector<Pending> pending_;
    std::vector<std::string> texts8_;
    std::vector<std::u16string> wides_;
};

// The name properties of a part.
void addNames(const ExhState &state, AttachmentProps &props, std::string_view name, int codePage) {
    // Without Unicode the names go out as 8-bit properties, cut by bytes; otherwise they are
    // converted to UTF-16 and cut by units. Either way the short and the long file name get the
    // same text.
    if (state.switches.noUnicode) {
        std::string text(name.substr(0, kMaxAttachmentNameLength));
        if (state.switches.orwen) {
            // The engine converts in place in a buffer that holds its result.
            std::vector<char> buffer(text.size() * 4 + 16, '\0');
            // The buffer is zero-filled and larger than the text, so the copy is terminated: a
            // name of 10 bytes gets 10 * 4 + 16 = 56 bytes. If the conversion does not report a
            // positive result, the unconverted text is kept.
            text.copy(buffer.data(), text.size());
            if (com_CodepageToWindows(buffer.data(), kUtf8CodePage, codePage) > 0)
                text = buffer.data();
        }
        props.addText8(mapi::PR_ATTACH_FILENAME_A, text);
        props.addText8(mapi::PR_ATTACH_LONG_FILENAME_A, text);
        return;
    }
    std::u16string wide = com::Utf8ToWide(name);
    if (wide.size() > kMaxAttachmentNameLength) {
        // If the last unit kept would be the first half of a pair, the cut moves back by one, so
        // the name ends one unit below the limit instead of in a broken character.
        std::size_t cut = kMaxAttachmentNameLength;
        // Never half of a surrogate pair.
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    props.addWide(mapi::PR_ATTACH_FILENAME_W, wide);
    props.addWide(mapi::PR_ATTACH_LONG_FILENAME_W, wide);
}

// Adds the "smime.p7m" part that receives the enciphered item, after
// setting every attachment aside.
Status addEncipheredPart(ExhState &state, MessageRecord &record, const std::string &workDir) {
    // Only parts of the attachment kind are marked; embedded messages keep their kind and are
    // passed over by Parse_AttachList itself under this switch.
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartAttachment)
            record.Parts[i]->Kind = PartRemoved;
    // The old count is the index of the new part: with 3 parts present it becomes part 3, and the
    // count is then set to 4 so that the caller's loop reaches it.
    const int index = record::get(record.Fields.PartCount);
    if (com_AllocPart(&record) != 1 || !record.Parts[index]) {
        com_Log("QP Warning: no room for the smime.p7m part");
        return Status::failure("no room for the smime.p7m part");
    }
    PartRecord &part = *record.Parts[index];
    (void)record::setText(part.Name, "smime.p7m");
    part.Kind = PartAttachment;
    part.Size = 0;
    record.Fields.PartCount = index + 1;
    // Parse_AttachList builds the path from the same message number and index, so the enciphered
    // output has to be written under exactly this name to be found there.
    const std::string path = record::partFileName(workDir, record::get(record.Fields.MessageNumber), index);
    Status enciphered = EncryptMimeFile(state, path, workDir);
    if (!enciphered.ok())
        return enciphered.withContext("S/MIME");
    int size = 0;
    // An empty result has to be an error here. The caller's loop skips parts of size 0, so the
    // item would otherwise be written without its enciphered content and without any failure.
    if (com_GetFileSize(path.c_str(), &size) != 0 || size <= 0) {
        com_Log("QP Warning: the enciphered item %s is empty", path.c_str());
        return Status::failure("the enciphered item " + path + " is empty");
    }
    // The size stayed 0 until now; a positive value is what lets the caller's loop attach the
    // part.
    part.Size = static_cast<std::uint32_t>(size);
    return Status::success();
}

// Adds one part's file to the message as an attachment by value with the
// collected properties, at `position` (inline parts at -1). A step that
// fails is logged and the attachment is left out.
void attachFile(ExhState &state, mapi::IMessage *message, int index, const std::string &path, std::string_view name,
                AttachmentProps &props, bool isInline, LONG position) {
    // The order is create, copy the data, set the properties, save. MAPI adds an attachment to its
    // message only on SaveChanges, so each early return before that leaves the attachment out
    // without further cleanup; the smart pointers release what was opened.
    MapiBinding &mapi = state.mapi;
    com::ComPtr<mapi::IAttach> attachment;
    ULONG number = 0;
    HRESULT result =
        message->CreateAttach(nullptr, 0, &number, reinterpret_cast<mapi::IAttach **>(attachment.receive()));
    if (com::FAILED(result) || !attachment) {
        com_Log("QP Warning: CreateAttach in Parse_AttachList failed for attachment %d: %lu", index, bitsOf(result));
        return;
    }
    com::ComPtr<mapi::IStream> file;
    result = mapi.OpenStreamOnFile(
        reinterpret_cast<mapi::MAPIAllocateBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateBuffer)),
        reinterpret_cast<mapi::MAPIFreeBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIFreeBuffer)),
        com::STGM_READ, path.c_str(), nullptr, reinterpret_cast<mapi::IStream **>(file.receive()));
    if (com::FAILED(result) || !file) {
        com_Log("QP Warning: OpenStream failure %lu on file %s:%.*s", bitsOf(result), path.c_str(),
                static_cast<int>(name.size()), name.data());
        return;
    }
    com::ComPtr<mapi::IStream> data;
    result =
        attachment->OpenProperty(mapi::PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                                 reinterpret_cast<mapi::IUnknown **>(data.receive()));
    if (com::FAILED(result) || !data) {
        com_Log("QP Warning: OpenProperty in Parse_AttachList failed: %lu", bitsOf(result));
        return;
    }
    com::STATSTG facts{};
    // The file's own size is the count for CopyTo. STATFLAG_NONAME keeps Stat from allocating a
    // name that would have to be freed here.
    result = file->Stat(&facts, com::STATFLAG_NONAME);
    if (com::SUCCEEDED(result))
        result = file->CopyTo(data.get(), facts.cbSize, nullptr, nullptr);
    if (com::SUCCEEDED(result))
        result = data->Commit(0);
    if (com::FAILED(result)) {
        com_Log("QP Warning: copying %s into attachment %d failed: %lu", path.c_str(), index, bitsOf(result));
        return;
    }
    // The data stream is released after its commit and before the attachment that owns it is
    // saved.
    data.reset();
    props.addLong(mapi::PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
    // An inline part is shown by the body that refers to its content id, so it is flagged as such
    // and gets no character position; other parts get the position the caller counted.
    if (isInline) {
        props.addLong(mapi::PR_ATTACH_FLAGS, kAttachFlagsRenderedInBody);
        props.addLong(mapi::PR_ATTACHMENT_FLAGS, 0);
        props.addLong(mapi::PR_RENDERING_POSITION, kInlineRenderingPosition);
    } else {
        props.addLong(mapi::PR_RENDERING_POSITION, position);
    }
    // Taken last, since the method, flag and position values above still had to join the names and
    // MIME tag collected by the caller.
    const std::vector<mapi::SPropValue> &values = props.values();
    result = attachment->SetProps(ULONG(values.size()), values.data(), nullptr);
    if (com::FAILED(result)) {
        com_Log("QP Warning: SetProps (B) failed, in Parse_AttachList: %lu, nprops=%d", bitsOf(result),
                static_cast<int>(values.size()));
    }
    result = attachment->SaveChanges(0);
    if (com::FAILED(result))
        com_Log("QP Warning: SaveChanges of attachment %d failed: %lu", index, bitsOf(result));
}

// Adds a nested record as an embedded message: a new attachment whose
// message the mail writer fills from the record.
void attachEmbedded(ExhState &state, const MessageRecord &outer, mapi::IMessage *message, MessageRecord &nested,
                    const std::string &workDir, LONG position) {
    com::ComPtr<mapi::IAttach> attachment;
    ULONG number = 0;
    HRESULT result =
        message->CreateAttach(nullptr, 0, &number, reinterpret_cast<mapi::IAttach **>(attachment.receive()));
    if (com::FAILED(result) || !attachment) {
        com_Log("QP Warning: CreateAttach failed");
        return;
    }
    {
        // The inner block ends the embedded message's lifetime before the attachment gets its
        // properties and is saved. The nested message has to be written first, because saving the
        // attachment is what commits it to the outer message.
        com::ComPtr<mapi::IMessage> embedded;
        result = attachment->OpenProperty(mapi::PR_ATTACH_DATA_OBJ, &mapi::IID_IMessage, 0,
                                          mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                                          reinterpret_cast<mapi::IUnknown **>(embedded.receive()));
        if (com::FAILED(result) || !embedded) {
            com_Log("QP Warning: OpenProperty in Parse_AttachList failed: %lu", bitsOf(result));
            return;
        }
        // The empty text and the target value tell the mail writer to fill this message. A result
        // other than Saved is logged, and the attachment's own properties are still set.
        if (WriteExchMsg(state, nested, workDir, "", embedded.get(), MailWriteTarget::EmbeddedMessage) !=
            MailWriteResult::Saved)
            com_Log("QP Warning: embedded message \"%s\" not written",
                    std::string(record::text(nested.Fields.Subject)).c_str());
    }
    AttachmentProps props;
    props.addLong(mapi::PR_ATTACH_METHOD, mapi::ATTACH_EMBEDDED_MSG);
    const std::string name(record::text(outer.Fields.Subject));
    props.addText8(mapi::PR_ATTACH_FILENAME_A, name);
    props.addText8(mapi::PR_ATTACH_LONG_FILENAME_A, name);
    props.addLong(mapi::PR_RENDERING_POSITION, position);
    const std::vector<mapi::SPropValue> &values = props.values();
    result =
        attachment->SetProps(static_cast<ULONG>(values.size()), const_cast<mapi::SPropValue *>(values.data()), nullptr);
    if (com::FAILED(result))
        com_Log("QP Warning: SetProps (A) failed in Parse_AttachList: %lu", bitsOf(result));
    result = attachment->SaveChanges(0);
    if (com::FAILED(result))
        com_Log("QP Warning: SaveChanges of attachment %lu failed: %lu", static_cast<unsigned long>(number),
                bitsOf(result));
}

} // namespace

// Makes one pass over the parts: each is skipped, attached as a message, kept aside as the RTF
// body or attached as a file. Only a failed enciphering makes the whole call fail; trouble with a
// single attachment is logged by the helpers and the pass goes on.
Result<AttachList> Parse_AttachList(ExhState &state, MessageRecord &record, mapi::IMessage *message,
                                    const std::string &workDir, const std::string &bodyText,
                                    const std::string &writeText, int codePage) {
    (void)writeText; // for the embedded messages' writer
    const ExhSwitches &s = state.switches;
    AttachList list;
    // Positions start at the body's length in bytes and grow by kRenderingPositionStep per part.
    // With a body of 500 bytes the first part is at 500 and the second at 500 plus one step, which
    // keeps the parts in record order behind the text.
    LONG position = static_cast<LONG>(bodyText.size());
    // Has to come before the loop, since it marks attachments as removed, adds a part and raises
    // PartCount, all of which the loop reads.
    if (!s.smime.empty()) {
        Status enciphered = addEncipheredPart(state, record, workDir);
        if (!enciphered.ok())
            return enciphered;
    }
    bool inlineParts = false, normalParts = false;
    const int messageNumber = record::get(record.Fields.MessageNumber);
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind == PartRemoved)
            continue;
        const std::string_view name = record::text(part->Name);
        if (part->Kind == PartEmbedded) {
            // Under /SMIME an embedded message is inside the enciphered
            // form already: attached again it would be stored in clear
            // beside it (and its own pass would try to encipher it).
            if (part->SubMessage && s.smime.empty()) {
                attachEmbedded(state, record, message, *part->SubMessage, workDir, position);
                position += kRenderingPositionStep;
            }
            continue;
        }
        // Parts of other kinds and parts without data produce no attachment and do not advance the
        // position.
        if (part->Kind != PartAttachment || part->Size == 0)
            continue;
        if (s.d87 && equalsNoCase(name, "winmail.dat"))
            continue;
        const std::string path = record::partFileName(workDir, messageNumber, i);
        // The RTF body is handed back as a path instead of being attached. Its file is left in
        // place, as the `continue` passes the removal at the end of the loop. If several parts
        // match, the last one wins.
        if (name == "Message.rtf" || equalsNoCase(name, "BDY.RTF")) {
            list.rtfPath = path;
            continue;
        }
        AttachmentProps props;
        // The names are compared exactly, in lower case. This branch also takes the part that
        // addEncipheredPart has added under that name.
        if (name == "smime.p7m") {
            props.addText8(mapi::PR_ATTACH_MIME_TAG_A, "application/x-pkcs7-mime");
            props.addLong(mapi::PR_ATTACH_MIME_SEQUENCE, 0);
            addNames(state, props, name, codePage);
        } else if (name == "smime.p7s") {
            (void)WrapSignedMessage(path, workDir, bodyText);
            // The wrapping is called on the file before attachFile reads it. This part gets a MIME
            // tag but no file name properties.
            props.addText8(mapi::PR_ATTACH_MIME_TAG_A, "multipart/signed");
        } else {
            addNames(state, props, name, codePage);
        }
        // A content id is the only sign of an inline part; the kind and name of the part play no
        // role in it.
        const std::string_view contentId = record::text(part->ContentId);
        const bool isInline = !contentId.empty();
        if (isInline) {
            // The id is cut to its limit before the conversion, and the same text serves as
            // content location, so a body can refer to the part either way.
            const std::u16string id = com::Utf8ToWide(contentId.substr(0, kMaxContentIdLength));
            props.addWide(mapi::PR_ATTACH_CONTENT_ID_W, id);
            props.addWide(mapi::PR_ATTACH_CONTENT_LOCATION_W, id);
            inlineParts = true;
        } else {
            normalParts = true;
        }
        attachFile(state, message, i, path, name, props, isInline, position);
        // Inline parts move the position on too, although they are stored with -1, so the next
        // ordinary part lies one step further.
        position += kRenderingPositionStep;
        // attachFile has returned, so its streams on the file are closed by now and the file can
        // be deleted.
        if (!s.noDeleteTemp)
            std::remove(path.c_str());
    }
    // Set to 1 only if there are inline parts and no ordinary ones: two inline pictures give 1,
    // two pictures and a document give 0, and no file attachments at all give 0.
    list.hidden = inlineParts && !normalParts ? 1 : 0;
    return list;
}

} // namespace qp::exh
