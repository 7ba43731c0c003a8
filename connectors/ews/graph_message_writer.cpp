// WriteGraphMessage.
#include "connectors/ews/graph_message_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/ews/body_routines.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_link.h"
#include "connectors/ews/drive_upload.h"
#include "connectors/ews/graph_create_attempts.h"
#include "connectors/ews/graph_earlier_run.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_upload_session.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/work_files.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

// Creates one mail message in a Graph folder from a MessageRecord and then adds its attachments
// one at a time. Control runs through write(): it fills the note, settles what an earlier run
// left, builds the JSON, puts the note on disk, posts the request, notes the new id, sends the
// attachments and removes the note. That order is what makes a killed run recoverable, because the
// note on disk tells how far the message got. The id found or created, the note and the flag that
// keeps it are shared by these steps as members of one object per message.
constexpr int kWritten = 0;
constexpr int kItemFailed = 1234;
// The longest message id taken from an answer.
constexpr std::size_t kMessageIdLimit = 1000;

// A debug copy of a text ("QP Info: printed <path>").
void printDebugText(const EwsState &state, const std::string &stem, int number, const std::string &text) {
    std::error_code ignored;
    const std::string folder = debugFolder(state);
    std::filesystem::create_directories(folder, ignored);
    const std::string path = folder + stem + std::to_string(number) + ".js";
    // A copy that cannot be written is passed over without a log line; it never affects the
    // message.
    if (writeWorkFile(path, text))
        com_Log("QP Info: printed %s", path.c_str());
}

// Returns {"emailAddress":{"name":...,"address":...}}, owned by the caller until it is put into a
// tree. On failure the half-built object is freed and null comes back.
cJSON *emailAddress(const std::string &name, const std::string &address) {
    cJSON *holder = cJSON_CreateObject();
    cJSON *inner = holder ? cJSON_AddObjectToObject(holder, "emailAddress") : nullptr;
    if (!inner || !addTextMember(inner, "name", name) || !addTextMember(inner, "address", address)) {
        cJSON_Delete(holder);
        return nullptr;
    }
    return holder;
}

bool addRecipients(cJSON *message, const char *member, const MessageRecord &record, int type) {
    // The array is made first, so a message with no recipient of this type carries an empty array.
    cJSON *array = cJSON_AddArrayToObject(message, member);
    if (!array)
        return false;
    const int count = record.Fields.RecipientCount;
    // The count comes from the record, so it is capped by the number of slots before it is used as
    // an index.
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r || r->Type != type)
            continue;
        cJSON *entry = emailAddress(std::string(record::text(r->Name)), std::string(record::text(r->Address)));
        if (!entry || !cJSON_AddItemToArray(array, entry))
            return false;
    }
    return true;
}

// The entry belongs to the array once it is added; on an earlier failure it is still owned here
// and is deleted.
bool addProperty(cJSON *array, const char *id, const std::string &value) {
    cJSON *entry = cJSON_CreateObject();
    if (!entry || !addTextMember(entry, "id", id) || !addTextMember(entry, "value", value) ||
        !cJSON_AddItemToArray(array, entry)) {
        cJSON_Delete(entry);
        return false;
    }
    return true;
}

// Keeps "2024-03-01T10:00:00", the part up to the seconds. That makes "2024-03-01T10:00:00Z" and
// "2024-03-01T10:00:00.0000+00:00" compare as equal.
std::string graphDateOfAnswer(const std::string &text) { return text.substr(0, 19); }

// The record's part file, or the embedded message rendered as a file.
struct AttachmentFile {
    std::string path, name, contentId, contentType;
    bool rendered = false; // a file of this writer's, removed afterwards
};

// The name is the part's own, else the subject of the embedded message, else "message". Path
// separators and control characters become "_", so "Re: a/b" gives "Re: a_b.eml". Only the endings
// ".eml" and ".EML" are recognised; "x.Eml" becomes "x.Eml.eml".
std::string embeddedName(const PartRecord &part) {
    std::string name(record::text(part.Name));
    if (name.empty() && part.SubMessage)
        name = std::string(record::text(part.SubMessage->Fields.Subject));
    if (name.empty())
        name = "message";
    for (char &c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    const std::size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    if (name.size() < 4 || (name.compare(dot, 4, ".eml") != 0 && name.compare(dot, 4, ".EML") != 0))
        name += ".eml";
    return name;
}

// Renders an embedded message with the toolkit's builder into the work
// folder; false with a "QP Warning:" when it cannot be written.
bool renderEmbedded(PartRecord &part, const std::string &workDir, AttachmentFile &file) {
    // The file name is fixed, so each embedded message must be sent and its file removed before
    // the next one is rendered.
    file.path = workDir + "embedded.eml";
    file.name = embeddedName(part);
    file.contentType = "message/rfc822";
    file.rendered = true;
    std::FILE *out = std::fopen(file.path.c_str(), "w+b");
    if (!out) {
        com_Log("QP Warning: cannot create work file %s: %s", file.path.c_str(), std::strerror(errno));
        return false;
    }
    // This is a setting of the shared toolkit state and stays on after the call.
    toolkit::toolkitState().settings.Base64LineBreaks = true;
    toolkit::Write_RFC822_Msg(part.SubMessage, out, MigratedMarkerBoundary "/01", workDir.c_str(), "");
    // The builder's output may still sit in the stream's buffer. Flushing before the check brings
    // a full disk to light here.
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    std::fclose(out);
    if (!written)
        com_Log("QP Warning: cannot write work file %s", file.path.c_str());
    return written;
}

// Carries one message from its record to the folder. It holds references to the state and the
// record, so both must outlive it, and it changes the record: write() may fill in the date, and
// detaching hands parts over for replacement.
class GraphMessagePost {
public:
    GraphMessagePost(EwsState &state, MessageRecord &record, const std::string &workDir)
        : state_(state), record_(record), workDir_(workDir), folderId_(state.target.gGraphTargetFolderId),
          subject_(record::text(record.Fields.Subject)) {}

    int write();

private:
    bool settleEarlierRun();
    int create(const std::string &json);
    void addAttachments();
    void detachToDrive();
    void addAttachment(int partNumber, const AttachmentFile &file);
    void attachmentRefused(int partNumber, const std::string &name, int status, const std::string &answer);
    // Records how far the message got: "" before the create, the Graph id after it. Without a
    // journal folder nothing is written and the result is still true, so such a job runs on
    // without notes.
    bool note(const std::string &createdId) {
        note_.createdId = createdId;
        return notePath_.empty() || writeGraphMessageNote(notePath_, note_);
    }
    // Reads the message id and the date from note_, so write() must fill note_ before anything can
    // look the message up.
    StoredItem lookUp(std::string &id) {
        return FindGraphMessage(state_, folderId_, note_.messageId, subject_, note_.date, id);
    }

    EwsState &state_;
    MessageRecord &record_;
    std::string workDir_;
    std::string folderId_;
    std::string subject_;
    // Empty when the job has no journal folder.
    std::string notePath_;
    GraphMessageNote note_;
    std::string id_;        // the created message's Graph id
    bool keepNote_ = false; // the create's outcome is unknown
};

// A note an earlier run left for this message: the server's word first.
// True when the message is to be created (again); false when it is
// settled (id_ set: found whole) or cannot be (id_ empty).
bool GraphMessagePost::settleEarlierRun() {
    // A message noted with its id had its attachments being added: the
    // partial message goes, and the message is made again whole.
    const GraphEarlierRun earlier{
        .what = "message \"" + subject_ + "\"",
        .where = "the target folder",
        .leftBehind = "left without all its attachments",
        .deleteAnswerPath = state_.logon.gWorkDir + "msgdelete.tmp",
        .itemUrl =
            [this](const std::string &id) {
                RequestUrl url(graphBase(state_, "v1.0"));
                url.path("/users")
                    .segment(state_.logon.gGraphUser)
                    .path("/mailFolders")
                    .segment(folderId_)
                    .path("/messages")
                    .segment(id);
                return url.text();
            },
        .lookUp = [this](std::string &id) { return lookUp(id); },
    };
    // The call fills id_ by reference when the message turns out to be stored; write() tells the
    // two false outcomes apart by it.
    return CreateAfterEarlierRun(state_, notePath_, note_, earlier, id_);
}

// The create request, once per attempt; a lost answer (or a server error
// that may follow a stored message) is looked up before the next. Returns
// kWritten with id_ set, or kItemFailed.
int GraphMessagePost::create(const std::string &json) {
    const EwsSettings &s = state_.settings;
    MailWriterValues &writer = state_.mailWriter;
    const char *subject = subject_.c_str();
    RequestUrl url(graphBase(state_, "v1.0"));
    url.path("/users").segment(state_.logon.gGraphUser).path("/mailFolders").segment(folderId_).path("/messages");
    // The request, the answer file and the look-up are handed over together, so the retry logic
    // stays in PostGraphCreate and this function supplies only what is particular to mail: the
    // paths, the look-up and the log texts.
    const GraphCreateRequest request{
        .url = url.text(),
        .bodyPath = state_.logon.gWorkDir + "msgcreate-in.js",
        .answerPath = state_.logon.gWorkDir + "msgcreate.tmp",
        .lookUp = [this](std::string &id) { return lookUp(id); },
        .foundAfterLostAnswer =
            [&] {
                com_Log("QP Info: message \"%s\" is in the target folder already; it is not created again", subject);
            },
        .lostAndUnknown =
            [&] {
                com_Log("QP Warning: message \"%s\" may or may not be in the target folder: its answer was lost "
                        "and it could not be looked up",
                        subject);
                // The note stays: a later run looks the message up first.
                keepNote_ = true;
            },
        .retrying = [&](int status) { com_Log("QP Info: retrying message (%s), HTTP %d", subject, status); },
    };
    const std::string &answer = request.answerPath;
    const GraphCreateAttempts sent = PostGraphCreate(state_, request, json);
    // Created and Found both go on below; the other outcomes end the message as failed. Among the
    // callbacks only lostAndUnknown sets keepNote_, so after a plain refusal write() deletes the
    // note.
    switch (sent.answer) {
    case GraphCreateAnswer::Created:
    case GraphCreateAnswer::Found: break;
    case GraphCreateAnswer::Refused: {
        com_Log("QP Warning: unable to create message, error %d", sent.status);
        std::error_code ignored;
        std::filesystem::create_directories(debugFolder(state_), ignored);
        // The number is the count of messages written so far, which a refusal does not raise. A
        // second refusal at the same count therefore replaces the first copy.
        const std::string kept = debugFolder(state_) + "msgerror" + std::to_string(writer.gGraphMessageCount) + ".js";
        // copy_file sets the error code afresh, so the log line below speaks of the copy and not
        // of the folder's creation. The copy must come before the answer file is removed.
        std::filesystem::copy_file(answer, kept, std::filesystem::copy_options::overwrite_existing, ignored);
        com_Log("QP Warning: message \"%s\" was not created; %s", subject,
                ignored ? "its answer could not be kept" : ("the answer is kept in " + kept).c_str());
        removeWorkFile(answer);
        return kItemFailed;
    }
    case GraphCreateAnswer::Unknown:
    case GraphCreateAnswer::NoBodyFile: return kItemFailed;
    }
    id_ = sent.id;
    // A message found by look-up brings its id along; otherwise the id has to be read from the
    // answer file. An answer without an id still counts as written, because the message exists,
    // and write() then leaves the attachments out.
    if (id_.empty()) {
        CjsonPointer parsed = readJsonAnswer(answer);
        if (parsed && s.mailDebug)
            if (char *text = cJSON_Print(parsed.get())) {
                printDebugText(state_, "msg_response", writer.gGraphMessageCount, text);
                cJSON_free(text);
            }
        GetJsonMemberString(id_, "id", kMessageIdLimit, parsed.get());
    }
    // addAttachment uses the same file name for its own answers, so this one is read and removed
    // first.
    removeWorkFile(answer);
    return kWritten;
}

void GraphMessagePost::attachmentRefused(int partNumber, const std::string &name, int status,
                                         const std::string &answer) {
    // A refused attachment is logged and its answer kept, but nothing is returned: the message
    // still counts as written. The part number is the slot index from 0, so the fourth slot at
    // count 12 gives "atterror12-3.js".
    com_Log("QP Warning: unable to create attachment, error %d", status);
    const std::string kept = state_.logon.gLogDir + "atterror" + std::to_string(state_.mailWriter.gGraphMessageCount) +
                             "-" + std::to_string(partNumber) + ".js";
    std::error_code ignored;
    std::filesystem::copy_file(answer, kept, std::filesystem::copy_options::overwrite_existing, ignored);
    com_Log("QP Warning: attachment %s of message \"%s\" was not added; %s", name.c_str(), subject_.c_str(),
            ignored ? "its answer could not be kept" : ("the answer is kept in " + kept).c_str());
}

void GraphMessagePost::addAttachment(int partNumber, const AttachmentFile &file) {
    const std::string answer = state_.logon.gWorkDir + "msgcreate.tmp";
    std::error_code sizeError;
    const std::uint64_t size = std::filesystem::file_size(file.path, sizeError);
    if (sizeError) {
        com_Log("QP Warning: attachment %s of message \"%s\" cannot be read: %s", file.name.c_str(), subject_.c_str(),
                sizeError.message().c_str());
        return;
    }
    int status = 0;
    // A file above the limit goes up through an upload session; one of exactly the limit still
    // fits the single request below.
    if (size > kSingleAttachmentLimit) {
        com_Log("Starting upload session of attachment file '%s'", file.name.c_str());
        status =
            UploadAttachmentInSession(state_, {id_, file.path, file.name, file.contentId, file.contentType}, answer);
    } else {
        // The request is assembled in a file, so this function never holds the encoded attachment
        // in memory. Three pieces make it up: the head, which ends inside an open string, the
        // Base64 text, and the closing quote and brace.
        const std::string request = state_.logon.gWorkDir + "msgattach.tmp";
        std::FILE *out = std::fopen(request.c_str(), "wb");
        if (!out) {
            com_Log("QP Warning: cannot create work file %s: %s", request.c_str(), std::strerror(errno));
            return;
        }
        std::fputs(attachmentRequestHead(file.name, file.contentId, file.contentType).c_str(), out);
        Base64FileToStream(file.path, out);
        std::fputs("\"}", out);
        // The writes above are not checked one by one; the stream's error flag gathers their
        // failures, and a truncated request is not sent.
        const bool written = std::fflush(out) == 0 && !std::ferror(out);
        std::fclose(out);
        if (!written) {
            com_Log("QP Warning: cannot write work file %s", request.c_str());
            removeWorkFile(request);
            return;
        }
        com_Log("Starting Post of attachment file '%s'", file.name.c_str());
        RequestUrl url(graphBase(state_, "v1.0"));
        url.path("/users").segment(state_.logon.gGraphUser).path("/messages").segment(id_).path("/attachments");
        (void)DoPostFileGraph(state_, url.text(), request, answer);
        // The status is taken from the shared transport state, so it must be read before another
        // request is made.
        status = state_.transport.gHTTPResponse;
        removeWorkFile(request);
    }
    // 201 is the only status taken as success, for the upload session and the single request
    // alike.
    if (status != 201)
        attachmentRefused(partNumber, file.name, status, answer);
    removeWorkFile(answer);
}

// Moves large attachments to the drive when gDetach is set. It runs before the loop of
// addAttachments, so that loop sees the parts as they are after any replacement.
void GraphMessagePost::detachToDrive() {
    const EwsSettings &s = state_.settings;
    if (!s.gDetach)
        return;
    const int count = record_.Fields.PartCount;
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part || (part->Kind != PartAttachment && part->Kind != PartUpload))
            continue;
        std::error_code ignored;
        const auto size =
            std::filesystem::file_size(record::partFileName(workDir_, record_.Fields.MessageNumber, i), ignored);
        // The size is compared in whole thousands of bytes, rounded down. With a gDetachSize of
        // 5000, a file of 5,000,999 bytes stays an attachment and one of 5,001,000 is uploaded. A
        // file whose size cannot be read is passed over here and reported by addAttachment.
        if (ignored || static_cast<std::int64_t>(size / 1000) <= s.gDetachSize)
            continue;
        std::string link;
        // The part is replaced only after an upload that returned 1; otherwise it stays in the
        // record and is sent as an ordinary attachment.
        if (UploadToDrive(state_, &record_, i, link, workDir_) == 1)
            ReplacePartWithDriveLink(state_, &record_, i, link, workDir_);
    }
}

void GraphMessagePost::addAttachments() {
    detachToDrive();
    const int count = record_.Fields.PartCount;
    // The index is also the number in the part's file name, so empty slots are skipped without
    // renumbering the parts after them.
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part)
            continue;
        AttachmentFile file;
        if (part->Kind == PartAttachment || part->Kind == PartUpload) {
            // contentType stays empty for these parts, and the request then leaves that member
            // out.
            file.path = record::partFileName(workDir_, record_.Fields.MessageNumber, i);
            file.name = std::string(record::text(part->Name));
            file.contentId = std::string(record::text(part->ContentId));
        } else if (part->Kind == PartEmbedded && part->SubMessage) {
            // Rendering can fail after the file was created, so the remains are removed before
            // going on with the next part.
            if (!renderEmbedded(*part, workDir_, file)) {
                removeWorkFile(file.path);
                com_Log("QP Warning: the embedded message %s of message \"%s\" was not added", file.name.c_str(),
                        subject_.c_str());
                continue;
            }
        } else {
            continue;
        }
        addAttachment(i, file);
        // Only the rendered file is this writer's own; the record's part files are left in place.
        if (file.rendered)
            removeWorkFile(file.path);
    }
}

int GraphMessagePost::write() {
    const EwsSettings &s = state_.settings;
    MailWriterValues &writer = state_.mailWriter;
    FILETIME date = record_.Fields.MessageDate;
    // A message without a date gets the current time, stored in the record too, so that later uses
    // of the record see the same date as the request.
    if (com_DateIsNull(&date)) {
        date = platform::fromTicks(platform::clock().nowTicks());
        record_.Fields.MessageDate = date;
    }
    const std::string dateText = graphItemDate(date);
    notePath_ = journalFolder(state_).empty() ? std::string() : graphMessageNotePath(state_);
    // The same date text goes into the note, the request and the look-up. If they differed, a
    // stored message would not be recognised.
    note_ = makeGraphMessageNote(folderId_, graphInternetMessageId(record_), subject_, dateText);
    if (!settleEarlierRun()) {
        // Not to be created, and no id: the earlier attempt could not be settled. With an id the
        // message is already there whole, so it is counted as written without a request.
        if (id_.empty())
            return kItemFailed;
        removeGraphMessageNote(notePath_);
        ++writer.gGraphMessageCount;
        return kWritten;
    }
    std::string json = BuildGraphMessage(state_, record_, dateText);
    // An empty text stands for a failed build. This comes before note(""), so no new note has been
    // written for a request that was never sent.
    if (json.empty()) {
        com_Log("QP Warning: message \"%s\": out of memory building its request", subject_.c_str());
        return kItemFailed;
    }
    if (s.mailDebug) {
        // The JSON is parsed again only to print it in indented form for the debug copy; the
        // request itself goes out as built.
        CjsonPointer parsed = connector::parseJson(json);
        if (char *text = parsed ? cJSON_Print(parsed.get()) : nullptr) {
            printDebugText(state_, "msg-in", writer.gGraphMessageCount, text);
            cJSON_free(text);
        }
    }
    // The note must be on disk before the request leaves, or a kill in between could not be told
    // from a message never sent. If it cannot be written, the message is not sent.
    if (!note(""))
        return kItemFailed;
    const int created = create(json);
    // The body can be large and is no longer needed while the attachments go up; clear() alone
    // would keep the memory.
    json.clear();
    json.shrink_to_fit();
    if (created != kWritten) {
        // After a definite failure there is nothing to look up, so the note goes. It stays only
        // when the outcome is unknown.
        if (!keepNote_)
            removeGraphMessageNote(notePath_);
        return created;
    }
    if (id_.empty()) {
        com_Log("QP Warning: the answer to message \"%s\" names no id; its attachments are not added",
                subject_.c_str());
    } else {
        (void)note(id_);
        // From here a kill leaves a note with the new id, which marks the message as possibly
        // lacking attachments. A failure to write that note does not stop the work, because the
        // message already exists.
        addAttachments();
    }
    // Reached even when an attachment was refused: the note covers the message in flight, and that
    // is over.
    removeGraphMessageNote(notePath_);
    ++writer.gGraphMessageCount;
    return kWritten;
}

} // namespace

std::string graphItemDate(const FILETIME &date) {
    // The closing "Z" gives way to an explicit fraction and offset: "2024-03-01T10:00:00Z" becomes
    // "2024-03-01T10:00:00.0000+00:00".
    std::string text = ewsUtcTime(date);
    if (!text.empty() && text.back() == 'Z')
        text.pop_back();
    return text + ".0000+00:00";
}

// Trims the id and adds whichever angle bracket is missing: " id1 " and "<id1" both give "<id1>".
// An id of blanks alone gives "", which makes FindGraphMessage search by subject and date.
std::string graphInternetMessageId(const MessageRecord &record) {
    std::string id(record::text(record.Fields.MessageId));
    const auto first = id.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    id = id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
    if (id.front() != '<')
        id = "<" + id;
    if (id.back() != '>')
        id += ">";
    return id;
}

// Builds the whole create request as JSON text. Each failed step returns "", and the smart pointer
// then frees the partial tree.
std::string BuildGraphMessage(EwsState &state, const MessageRecord &record, const std::string &date) {
    const ItemFields &f = record.Fields;
    CjsonPointer message(cJSON_CreateObject());
    cJSON *m = message.get();
    if (!m || !addTextMember(m, "subject", std::string(record::text(f.Subject))))
        return "";
    for (const char *member : {"receivedDateTime", "createdDateTime", "sentDateTime"})
        if (!addTextMember(m, member, date))
            return "";
    cJSON *sender = emailAddress(std::string(record::text(f.SenderName)), std::string(record::text(f.SenderAddress)));
    if (!sender || !cJSON_AddItemToObject(m, "sender", sender))
        return "";
    if (!addRecipients(m, "toRecipients", record, RecipTo) || !addRecipients(m, "ccRecipients", record, RecipCc) ||
        !addRecipients(m, "bccRecipients", record, RecipBcc))
        return "";
    std::string html, text;
    // HTML is preferred; plain text is loaded only when there is no HTML. With neither, the
    // message gets no body member.
    const bool hasHtml = LoadBodyText(state, &record, html, 0) == 1;
    const bool hasText = !hasHtml && LoadBodyText(state, &record, text, 1) == 1;
    if (hasHtml || hasText) {
        cJSON *body = cJSON_AddObjectToObject(m, "body");
        if (!body || !addTextMember(body, "contentType", hasHtml ? "html" : "text") ||
            !addTextMember(body, "content", hasHtml ? html : text))
            return "";
        // Both strings are released before jsonText renders the tree, to keep fewer copies of a
        // large body alive at once.
        html.clear();
        html.shrink_to_fit();
        text.clear();
        text.shrink_to_fit();
    }
    cJSON *properties = cJSON_AddArrayToObject(m, "singleValueExtendedProperties");
    if (!properties || !addProperty(properties, "Integer 0x0E07", f.MsgUnRead == 0 ? "1" : "0"))
        return "";
    // Replied wins over Forwarded: with both set the value is "261". With neither, the property is
    // left out.
    if ((f.Replied == 1 || f.Forwarded == 1) &&
        !addProperty(properties, "Integer 0x1080", f.Replied == 1 ? "261" : "262"))
        return "";
    if (f.ConversationIndex[0] != '\0') {
        const std::string index = MakeConversationIndex(f.ConversationIndex);
        // An index that cannot be converted is left out and does not fail the message.
        if (!index.empty() && !addProperty(properties, "Binary 0x0071", index))
            return "";
    }
    // The property with the marker is the one the message listing asks for as kMarkerPropertyId,
    // so a later listing shows which messages carry this text.
    if (!addProperty(properties, "String 0x3004", MigratedMarkerComment) ||
        !addProperty(properties, "SystemTime 0x3007", date) || !addProperty(properties, "SystemTime 0x0E06", date) ||
        !addProperty(properties, "SystemTime 0x0039", date))
        return "";
    const std::string categories(record::text(f.Categories));
    if (!categories.empty()) {
        cJSON *array = cJSON_AddArrayToObject(m, "categories");
        if (!array)
            return "";
        // The loop may run with `from` equal to the length, where substr gives an empty text.
        // "Red;Blue;" yields "Red" and "Blue", and the empty rest after the last ";" is skipped.
        for (std::size_t from = 0; from <= categories.size();) {
            const std::size_t cut = categories.find(';', from);
            const std::string entry =
                categories.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
            // The list's closing ";" leaves no entry of its own.
            if (!(cut == std::string::npos && entry.empty()) &&
                !cJSON_AddItemToArray(array, cJSON_CreateString(wellFormedText(entry).c_str())))
                return "";
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
    }
    // Any value other than 0 becomes "flagged"; for 0 the member is absent.
    if (f.FlagStatus != 0) {
        cJSON *flag = cJSON_AddObjectToObject(m, "flag");
        if (!flag || !cJSON_AddStringToObject(flag, "flagStatus", "flagged"))
            return "";
    }
    // 0 is low and 2 is high; every other value is sent as normal.
    if (!cJSON_AddStringToObject(m, "importance", f.Priority == 0 ? "low" : f.Priority == 2 ? "high" : "normal"))
        return "";
    // The note takes its id from the same function, so the look-up filters by exactly the text
    // sent here.
    const std::string messageId = graphInternetMessageId(record);
    if (!messageId.empty() && !addTextMember(m, "internetMessageId", messageId))
        return "";
    return jsonText(m);
}

std::string attachmentRequestHead(const std::string &name, const std::string &contentId,
                                  const std::string &contentType) {
    CjsonPointer head(cJSON_CreateObject());
    cJSON *h = head.get();
    if (!h || !addTextMember(h, "@odata.type", "#microsoft.graph.fileAttachment") || !addTextMember(h, "name", name))
        return "";
    // A content id also marks the attachment as inline; without one neither member is sent.
    if (!contentId.empty() && (!cJSON_AddTrueToObject(h, "isInline") || !addTextMember(h, "contentId", contentId)))
        return "";
    if (!contentType.empty() && !addTextMember(h, "contentType", contentType))
        return "";
    std::string text = jsonText(h);
    if (text.empty() || text.back() != '}')
        return "";
    // The closing brace is cut off and an unfinished member added: {"name":"a.txt"} becomes
    // {"name":"a.txt","contentBytes":" and the caller must write the Base64 text, a quote and the
    // brace.
    text.pop_back();
    return text + ",\"contentBytes\":\"";
}

StoredItem FindGraphMessage(EwsState &state, const std::string &folderId, const std::string &messageId,
                            const std::string &subject, const std::string &date, std::string &id) {
    // "2024-03-01T10:00:00.0000+00:00" becomes "2024-03-01T10:00:00Z" for the filter.
    const std::string when = graphDateOfAnswer(date) + "Z";
    // The message id is used when there is one; subject and date together stand in for it
    // otherwise.
    const std::string filter = !messageId.empty()
                                   ? "internetMessageId eq " + odataString(messageId)
                                   : "subject eq " + odataString(subject) + " and sentDateTime eq " + when;
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users")
        .segment(state.logon.gGraphUser)
        .path("/mailFolders")
        .segment(folderId)
        .path("/messages")
        .query("$filter", filter)
        .query("$select", "id,subject,sentDateTime");
    const GraphPage page = getGraphPage(state, url.text());
    // A failed query proves nothing about the folder, so it answers Unknown. NotFound here could
    // lead to a second copy of the message.
    if (page.status != 200 || !page.value()) {
        com_Log("QP Warning: message \"%s\" cannot be looked up in the target folder (HTTP %d)", subject.c_str(),
                page.status);
        return StoredItem::Unknown;
    }
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, page.value()) {
        std::string storedSubject, storedDate, storedId;
        GetJsonMemberString(storedSubject, "subject", 4096, entry);
        GetJsonMemberString(storedDate, "sentDateTime", 64, entry);
        GetJsonMemberString(storedId, "id", kMessageIdLimit, entry);
        // The server's matches are checked again by subject and by date to the second, so an entry
        // that shares only the message id is not taken for this one.
        if (!storedId.empty() && sameSubject(subject, storedSubject) &&
            graphDateOfAnswer(storedDate) == graphDateOfAnswer(date)) {
            // `id` is set only here; with the other results it keeps the caller's value.
            id = storedId;
            return StoredItem::Found;
        }
    }
    return StoredItem::NotFound;
}

// With no journal folder this would be a bare file name, so write() tests the folder first and
// uses an empty path instead.
std::string graphMessageNotePath(const EwsState &state) { return journalFolder(state) + "graph-message.txt"; }

int WriteGraphMessage(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    // One object serves one message, so no id or note carries over to the next.
    GraphMessagePost post(state, *record, workDir);
    return post.write();
}

} // namespace qp::ews
