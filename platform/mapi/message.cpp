// Messages and attachments. A message keeps its changes (properties,
// recipients, attachments saved into it, embedded messages saved into
// those) in memory until its SaveChanges writes them in one transaction;
// an attachment's SaveChanges and an embedded message's SaveChanges only
// hand their state to the object that holds them.
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/mapi/objects.h"
#include "platform/mapi/property_object.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/table.h"

namespace qp::mapi {
namespace {

// Holds the message and attachment objects and the code that writes them to the store. Each open
// object works on its own in-memory state: saving an embedded message copies its state into its
// attachment, saving an attachment copies its state into its message, and saving a top-level
// message writes the whole tree in one transaction. Saves therefore have to run from the innermost
// object outwards, and a change made after an inner save needs that save again. Reads combine the
// pending state with the rows of the store, and pending state wins.
struct Recipient {
    ULONG rowId = 0;
    std::map<ULONG, PropValue> values; // by property id
};

struct AttachmentState;

// Pending changes of one message. The nested states are shared pointers to const, so copying a
// MessageState shares them, and an attachment that is saved again replaces its pointer instead of
// altering a state that another copy holds.
struct MessageState {
    std::int64_t objectId = 0; // 0: not in the file (or replacing what is)
    PropertyChanges props;
    // Tells "not touched" from "now empty": when false, the recipients of the store stand and the
    // list below is ignored on saving an existing message; when true, the list replaces them, even
    // if it is empty.
    bool recipientsReplaced = false;
    std::vector<Recipient> recipients;                                   // when replaced
    std::map<ULONG, std::shared_ptr<const AttachmentState>> attachments; // saved into the message
    // Numbers to remove at the next save. A number is not in this set and in attachments at once:
    // takeAttachment erases it here, and DeleteAttach erases it there.
    std::set<ULONG> deletedAttachments;
};

struct AttachmentState {
    std::int64_t objectId = 0;
    ULONG number = 0;
    PropertyChanges props;
    std::shared_ptr<const MessageState> embedded; // saved into the attachment
};

// Declared ahead because the two save functions call each other: a message saves its attachments,
// and an attachment saves its embedded message.
std::int64_t saveMessage(StoreDatabase &db, const MessageState &state, std::int64_t parent);

void saveAttachment(StoreDatabase &db, const AttachmentState &state, std::int64_t message) {
    std::int64_t id = state.objectId;
    // An id of 0 does not prove that the attachment is new to the store. An attachment created,
    // saved with its message and then saved again through the same open object still carries 0, so
    // a child with the same number is looked for first; inserting at once would give the message
    // two attachments with one number.
    if (id == 0) {
        for (std::int64_t child : db.children(message, ObjectKind::Attachment))
            if (db.numberOf(child) == std::int64_t(state.number))
                id = child;
        if (id == 0)
            id = db.insertObject(ObjectKind::Attachment, message, state.number);
    }
    state.props.writeTo(db, id);
    db.touch(id);
    if (state.embedded) {
        // An embedded state without an id stands for a new message, so whatever message the
        // attachment held goes first. With an id, the stored message is updated in place and must
        // not be deleted.
        if (state.embedded->objectId == 0)
            for (std::int64_t old : db.children(id, ObjectKind::Message))
                db.deleteTree(old);
        saveMessage(db, *state.embedded, id);
    }
}

// Writes a message and everything pending below it, and returns its id. The parent matters only
// when the id is 0 and a row is inserted; an existing message stays where it is. It opens no
// transaction, so the caller must hold one around the whole recursion.
std::int64_t saveMessage(StoreDatabase &db, const MessageState &state, std::int64_t parent) {
    std::int64_t id = state.objectId ? state.objectId : db.insertObject(ObjectKind::Message, parent, 0);
    state.props.writeTo(db, id);
    db.touch(id);
    // Recipients are replaced as a whole: the old rows go, then the list is inserted with each
    // rowId as the object's number, which recipients() reads back as the row id.
    if (state.recipientsReplaced) {
        for (std::int64_t old : db.children(id, ObjectKind::Recipient))
            db.deleteTree(old);
        for (const Recipient &recipient : state.recipients) {
            std::int64_t row = db.insertObject(ObjectKind::Recipient, id, recipient.rowId);
            for (const auto &[propertyId, value] : recipient.values)
                db.writeProperty(row, value);
        }
    }
    // A number may have no stored child, as when an attachment was saved into the message and
    // deleted before the message was written; the loop then finds nothing to delete.
    for (ULONG number : state.deletedAttachments)
        for (std::int64_t child : db.children(id, ObjectKind::Attachment))
            if (db.numberOf(child) == std::int64_t(number))
                db.deleteTree(child);
    for (const auto &[number, attachment] : state.attachments)
        saveAttachment(db, *attachment, id);
    return id;
}

// Attachment keeps a pointer to its Message, while Message calls members of Attachment inline.
// Hence this declaration, and the Attachment members that use Message are defined after both
// classes.
class Message;

// An open attachment with a private copy of its state. Edits reach the message through
// SaveChanges, so an object released without it leaves the message as it was.
class Attachment final : public PropertyObject<IAttach> {
public:
    Attachment(std::shared_ptr<StoreContext> store, Message *message, AttachmentState state);

    HRESULT SaveChanges(ULONG flags) override;
    HRESULT OpenProperty(ULONG tag, const IID *iid, ULONG, ULONG flags, IUnknown **object) override;

    // An embedded message saved into this attachment.
    void takeEmbedded(const MessageState &embedded) {
        // Takes a copy, so later edits in the embedded message do not show here until it is saved
        // again. The message sees the result once this attachment's own SaveChanges has run.
        state_.embedded = std::make_shared<const MessageState>(embedded);
    }

protected:
    std::int64_t objectId() const override { return state_.objectId; }
    PropertyChanges &changes() override { return state_.props; }
    ObjectFacts facts() override {
        ObjectFacts known = PropertyHost::facts();
        known.kind = ObjectKind::Attachment;
        // The number comes from the state, so it is known for an attachment that has no row in the
        // store yet.
        known.number = state_.number;
        return known;
    }

private:
    ~Attachment() override;
    // An attachment without a method property counts as not OLE.
    bool isOle() {
        auto method = findProperty(PROP_ID(PR_ATTACH_METHOD));
        return method && method->integer == ATTACH_OLE;
    }
    Message *message_;
    AttachmentState state_;
};

// A message, either top-level or embedded. With a holder, SaveChanges passes the state to the
// attachment; without one, it writes to the store. References run from the inner object to the
// outer one, so an embedded message keeps its attachment alive, and that attachment keeps its own
// message alive.
class Message final : public PropertyObject<IMessage> {
public:
    // A message of a folder (new when `id` is 0), or the embedded message
    // of `holder`.
    Message(std::shared_ptr<StoreContext> store, std::int64_t folder, MessageState state, Attachment *holder)
        : PropertyObject(std::move(store), ObjectKind::Message), folder_(folder), state_(std::move(state)),
          holder_(holder) {
        if (holder_)
            holder_->AddRef();
    }

    HRESULT SaveChanges(ULONG) override {
        return runMethod("SaveChanges", [&]() -> HRESULT {
            // Nothing is written for an embedded message, and its state is kept, so a second save
            // hands over the full set of changes again.
            if (holder_) {
                holder_->takeEmbedded(state_);
                return com::S_OK;
            }
            StoreDatabase &db = *store_->db;
            Transaction transaction(db);
            std::int64_t id = saveMessage(db, state_, folder_);
            // Runs before the commit, inside the transaction. If the callback throws, the commit
            // is not reached and state_ still holds the changes, so the caller can try SaveChanges
            // again.
            if (afterSave_)
                afterSave_(id);
            transaction.commit();
            // Once committed, the pending changes are dropped and only the id is kept. Later reads
            // then come from the store, and a second SaveChanges updates the same message instead
            // of inserting another.
            MessageState saved;
            saved.objectId = id;
            state_ = std::move(saved);
            return com::S_OK;
        });
    }
    HRESULT OpenProperty(ULONG tag, const IID *iid, ULONG, ULONG flags, IUnknown **object) override {
        return runMethod("OpenProperty", [&]() -> HRESULT {
            if (!object)
                return MAPI_E_INVALID_PARAMETER;
            *object = nullptr;
            if (iid && !(*iid == com::IID_IStream))
                return com::E_NOINTERFACE;
            return openStream(tag, flags, static_cast<IMessage *>(this), object);
        });
    }
    HRESULT GetAttachmentTable(ULONG, IMAPITable **table) override {
        return runMethod("GetAttachmentTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            // Keyed by number, so a stored attachment and its pending version share one row, and
            // the table comes out in ascending number order.
            std::map<ULONG, HeldRow> rows;
            if (state_.objectId) {
                for (std::int64_t child : store_->db->children(state_.objectId, ObjectKind::Attachment)) {
                    ULONG number = ULONG(store_->db->numberOf(child));
                    if (state_.deletedAttachments.count(number))
                        continue;
                    rows[number].objectId = child;
                }
            }
            for (const auto &[number, attachment] : state_.attachments) {
                HeldRow &row = rows[number];
                // A pending state without an id must not overwrite the id found in the store for
                // the same number.
                if (attachment->objectId)
                    row.objectId = attachment->objectId;
                row.values = attachment->props.set;
                row.deleted = attachment->props.deleted;
            }
            std::vector<HeldRow> list;
            for (auto &[number, row] : rows) {
                PropValue num;
                num.tag = PR_ATTACH_NUM;
                num.integer = number;
                // Set after the pending values were copied in, so the number column holds the map
                // key whatever the properties say.
                row.values[PROP_ID(PR_ATTACH_NUM)] = num;
                list.push_back(std::move(row));
            }
            *table = newHeldTable(store_, std::move(list),
                                  {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W,
                                   PR_ATTACH_SIZE, PR_RENDERING_POSITION});
            return com::S_OK;
        });
    }
    HRESULT OpenAttach(ULONG number, const IID *iid, ULONG, IAttach **attachment) override {
        return runMethod("OpenAttach", [&]() -> HRESULT {
            if (!attachment)
                return MAPI_E_INVALID_PARAMETER;
            *attachment = nullptr;
            AttachmentState state;
            // The pending version comes before the stored one. The new object gets a copy, so two
            // objects opened on one number do not see each other's edits, and the one saved last
            // wins.
            auto pending = state_.attachments.find(number);
            if (pending != state_.attachments.end()) {
                state = *pending->second;
            } else if (auto saved = savedAttachment(number)) {
                state.objectId = *saved;
                state.number = number;
            } else {
                throw MapiError(MAPI_E_NOT_FOUND,
                                store_->db->path() + ": the message has no attachment " + std::to_string(number));
            }
            return handOut(new Attachment(store_, this, std::move(state)), iid ? iid : &IID_IAttachment,
                           reinterpret_cast<void **>(attachment));
        });
    }
    HRESULT CreateAttach(const IID *iid, ULONG, ULONG *number, IAttach **attachment) override {
        return runMethod("CreateAttach", [&]() -> HRESULT {
            if (!attachment || !number)
                return MAPI_E_INVALID_PARAMETER;
            *attachment = nullptr;
            AttachmentState state;
            // The counter covers attachments that were created but not yet saved, which
            // firstFreeNumber cannot see. With 0 and 1 in the store, the first call takes max(0,
            // 2) = 2 and leaves the counter at 3; the second takes max(3, 2) = 3, even if the
            // first was not saved.
            state.number = nextAttachmentNumber_ = std::max(nextAttachmentNumber_, firstFreeNumber());
            ++nextAttachmentNumber_;
            *number = state.number;
            return handOut(new Attachment(store_, this, std::move(state)), iid ? iid : &IID_IAttachment,
                           reinterpret_cast<void **>(attachment));
        });
    }
    HRESULT DeleteAttach(ULONG number, ULONG, void *, ULONG) override {
        return runMethod("DeleteAttach", [&]() -> HRESULT {
            // Deleting the same number twice gives not found the second time, because
            // savedAttachment passes over numbers already marked as deleted.
            if (!state_.attachments.count(number) && !savedAttachment(number))
                return MAPI_E_NOT_FOUND;
            state_.attachments.erase(number);
            state_.deletedAttachments.insert(number);
            return com::S_OK;
        });
    }
    HRESULT GetRecipientTable(ULONG, IMAPITable **table) override {
        return runMethod("GetRecipientTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            std::vector<HeldRow> rows;
            // recipients() returns pending or stored rows in the same form, so the table need not
            // know which it shows.
            for (const Recipient &recipient : recipients()) {
                HeldRow row;
                row.values = recipient.values;
                PropValue id;
                id.tag = PR_ROWID;
                id.integer = recipient.rowId;
                // The row id is kept apart from the values, so it is put in here, over any the
                // values hold.
                row.values[PROP_ID(PR_ROWID)] = id;
                rows.push_back(std::move(row));
            }
            *table = newHeldTable(store_, std::move(rows),
                                  {PR_ROWID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W, PR_RECIPIENT_TYPE});
            return com::S_OK;
        });
    }
    HRESULT ModifyRecipients(ULONG flags, const ADRLIST *list) override {
        return runMethod("ModifyRecipients", [&]() -> HRESULT {
            if (!list)
                return MAPI_E_INVALID_PARAMETER;
            // All changes are made on this copy, which becomes the state at the end. An early
            // return, such as for an unknown row in a modify, leaves the message's recipients as
            // they were.
            std::vector<Recipient> current = recipients();
            auto rowIdOf = [](const ADRENTRY &entry) -> std::optional<ULONG> {
                for (ULONG i = 0; i < entry.cValues; ++i)
                    if (entry.lpProps && entry.lpProps[i].ulPropTag == PR_ROWID)
                        return ULONG(entry.lpProps[i].Value.l);
                return std::nullopt;
            };
            auto valuesOf = [](const ADRENTRY &entry) {
                std::map<ULONG, PropValue> values;
                for (ULONG i = 0; entry.lpProps && i < entry.cValues; ++i) {
                    ULONG tag = entry.lpProps[i].ulPropTag;
                    PropValue value;
                    // The row id is left out because it lives in Recipient::rowId; errors, nulls
                    // and values that cannot be converted are dropped, not stored.
                    if (tag == PR_ROWID || PROP_TYPE(tag) == PT_ERROR || PROP_TYPE(tag) == PT_NULL ||
                        !propValueFromSProp(entry.lpProps[i], value))
                        continue;
                    values[PROP_ID(tag)] = std::move(value);
                }
                return values;
            };
            // Remove is tested before modify, and modify before add, so with several flags set the
            // first of these decides. An entry without a row id is skipped in a remove, but makes
            // a modify fail.
            if (flags & MODRECIP_REMOVE) {
                for (ULONG i = 0; i < list->cRows; ++i)
                    if (auto id = rowIdOf(list->aRow[i]))
                        std::erase_if(current, [&](const Recipient &r) { return r.rowId == *id; });
            } else if (flags & MODRECIP_MODIFY) {
                for (ULONG i = 0; i < list->cRows; ++i) {
                    auto id = rowIdOf(list->aRow[i]);
                    auto found = std::find_if(current.begin(), current.end(),
                                              [&](const Recipient &r) { return id && r.rowId == *id; });
                    if (found == current.end())
                        return MAPI_E_NOT_FOUND;
                    // The entry's values replace the whole row; a property the caller does not
                    // list is gone afterwards.
                    found->values = valuesOf(list->aRow[i]);
                }
            } else {
                // Without any of the flags, the list replaces all recipients.
                if (!(flags & MODRECIP_ADD))
                    current.clear();
                // New rows are numbered after the highest id in use: with rows 0 and 4, the next
                // is 5, and gaps are not filled. After a clear, numbering starts at 0. Row ids
                // sent by the caller are not used here.
                ULONG next = 0;
                for (const Recipient &r : current)
                    next = std::max(next, r.rowId + 1);
                for (ULONG i = 0; i < list->cRows; ++i)
                    current.push_back({next++, valuesOf(list->aRow[i])});
            }
            state_.recipients = std::move(current);
            state_.recipientsReplaced = true;
            return com::S_OK;
        });
    }
    HRESULT SetReadFlag(ULONG flags) override {
        return runMethod("SetReadFlag", [&]() -> HRESULT {
            auto current = findProperty(PROP_ID(PR_MESSAGE_FLAGS));
            PropValue value;
            value.tag = PR_MESSAGE_FLAGS;
            value.integer = current ? current->integer : 0;
            value.integer =
                (flags & CLEAR_READ_FLAG) ? (value.integer & ~MSGFLAG_READ) : (value.integer | MSGFLAG_READ);
            // The direct write needs a stored, top-level message with no pending flags. If flags
            // were already pending, a value written now would be overwritten by them at the next
            // SaveChanges, so the new value joins the pending ones instead.
            if (state_.objectId && !holder_ && !state_.props.set.count(PROP_ID(PR_MESSAGE_FLAGS))) {
                // Lasting at once, as the read state is.
                StoreDatabase &db = *store_->db;
                Transaction transaction(db);
                db.writeProperty(state_.objectId, value);
                transaction.commit();
                return com::S_OK;
            }
            state_.props.put(value);
            return com::S_OK;
        });
    }

    // An attachment's state saved into this message.
    void takeAttachment(const AttachmentState &attachment) {
        // Stores a snapshot under its number in place of any earlier one. Clearing the deletion
        // mark lets an attachment object that was still open bring its number back after
        // DeleteAttach.
        state_.attachments[attachment.number] = std::make_shared<const AttachmentState>(attachment);
        state_.deletedAttachments.erase(attachment.number);
    }

protected:
    std::int64_t objectId() const override { return state_.objectId; }
    PropertyChanges &changes() override { return state_.props; }

private:
    ~Message() override {
        if (holder_)
            holder_->Release();
    }

    // The stored child with this number, or nothing when the message is not in the store or the
    // number is marked for deletion. Pending attachments are not considered, so callers look at
    // those first.
    std::optional<std::int64_t> savedAttachment(ULONG number) {
        if (!state_.objectId || state_.deletedAttachments.count(number))
            return std::nullopt;
        for (std::int64_t child : store_->db->children(state_.objectId, ObjectKind::Attachment))
            if (store_->db->numberOf(child) == std::int64_t(number))
                return child;
        return std::nullopt;
    }

    // One past the highest number in the store or among the pending attachments: 0 and 3 give 4.
    // Stored attachments marked for deletion still count, so their numbers are not handed out
    // while their rows exist.
    ULONG firstFreeNumber() {
        ULONG next = 0;
        if (state_.objectId)
            for (std::int64_t child : store_->db->children(state_.objectId, ObjectKind::Attachment))
                next = std::max(next, ULONG(store_->db->numberOf(child)) + 1);
        for (const auto &[number, attachment] : state_.attachments)
            next = std::max(next, number + 1);
        return next;
    }

    std::vector<Recipient> recipients() {
        // A new message has no rows to read, so its list, empty at first, is the answer even
        // before anything was replaced.
        if (state_.recipientsReplaced || !state_.objectId)
            return state_.recipients;
        std::vector<Recipient> list;
        for (std::int64_t child : store_->db->children(state_.objectId, ObjectKind::Recipient)) {
            Recipient recipient;
            recipient.rowId = ULONG(store_->db->numberOf(child));
            for (PropValue &value : store_->db->readProperties(child))
                recipient.values[PROP_ID(value.tag)] = std::move(value);
            list.push_back(std::move(recipient));
        }
        return list;
    }

    // Parent for a message not yet in the store. Unused for an embedded message, whose SaveChanges
    // returns before the store is touched.
    std::int64_t folder_;
    MessageState state_;
    Attachment *holder_;
    ULONG nextAttachmentNumber_ = 0;

public:
    std::function<void(std::int64_t)> afterSave_;
};

Attachment::Attachment(std::shared_ptr<StoreContext> store, Message *message, AttachmentState state)
    : PropertyObject(std::move(store), ObjectKind::Attachment), message_(message), state_(std::move(state)) {
    // Released in the destructor; it keeps message_ valid for SaveChanges even after the caller
    // has released the message.
    message_->AddRef();
}

Attachment::~Attachment() { message_->Release(); }

HRESULT Attachment::SaveChanges(ULONG) {
    return runMethod("SaveChanges", [&]() -> HRESULT {
        message_->takeAttachment(state_);
        return com::S_OK;
    });
}

HRESULT Attachment::OpenProperty(ULONG tag, const IID *iid, ULONG, ULONG flags, IUnknown **object) {
    CallContext context;
    try {
        // The method is looked up only for the data object property. It has to be done before
        // runMethod, which takes the context as an argument.
        context.oleAttachment = PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && isOle();
    } catch (const std::exception &) {
        // The method itself reports what is wrong with the attachment.
    }
    return runMethod(
        "OpenProperty",
        [&]() -> HRESULT {
            if (!object)
                return MAPI_E_INVALID_PARAMETER;
            *object = nullptr;
            if (iid && *iid == IID_IMessage) {
                if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ))
                    return com::E_NOINTERFACE;
                // Left with id 0 under MAPI_CREATE, which makes saveAttachment delete the old
                // embedded message. Otherwise the version already saved into this attachment comes
                // before the one in the store.
                MessageState embedded;
                if (flags & MAPI_CREATE) {
                    // A new embedded message, replacing any the attachment has.
                } else if (state_.embedded) {
                    embedded = *state_.embedded;
                } else if (auto saved = state_.objectId ? store_->db->firstChild(state_.objectId, ObjectKind::Message)
                                                        : std::nullopt) {
                    embedded.objectId = *saved;
                } else {
                    throw MapiError(MAPI_E_NOT_FOUND, store_->db->path() + ": the attachment holds no message");
                }
                return handOut(new Message(store_, 0, std::move(embedded), this), &IID_IMessage,
                               reinterpret_cast<void **>(object));
            }
            // An OLE attachment's storage also opens as IStreamDocfile: the
            // same bytes as its stream.
            const bool docfile =
                iid && *iid == IID_IStreamDocfile && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && isOle();
            // A null iid falls through to the stream, as an IStream request does.
            if (iid && !(*iid == com::IID_IStream) && !docfile)
                return com::E_NOINTERFACE;
            return openStream(tag, flags, static_cast<IAttach *>(this), object);
        },
        context);
}

} // namespace

// The id decides what is opened: a nonzero id gives the stored message, whose properties are read
// on demand, and 0 gives a new one to be inserted under the folder.
IMessage *newMessage(std::shared_ptr<StoreContext> store, std::int64_t folder, std::int64_t message) {
    MessageState state;
    state.objectId = message;
    return new Message(std::move(store), folder, std::move(state), nullptr);
}

// Always a new message. The callback stays set, so it runs at every SaveChanges, not just the
// first, and whatever it captures lives as long as the message.
IMessage *newMessage(std::shared_ptr<StoreContext> store, std::int64_t folder,
                     std::function<void(std::int64_t)> afterSave) {
    auto *message = new Message(std::move(store), folder, MessageState{}, nullptr);
    message->afterSave_ = std::move(afterSave);
    return message;
}

} // namespace qp::mapi
