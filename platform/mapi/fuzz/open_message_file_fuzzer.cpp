// libFuzzer target of the message-file reader: each input is a file opened
// as a compound file and then as a message (OpenIMsgOnIStg), whose every
// property, recipient, attachment and embedded message is read. Checked: a
// refused message says why, naming the file; every row of a recipient or
// attachment table opens; an embedded message opens where its attachment's
// method says there is one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/com_object.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/fuzz/fuzz_input.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"

namespace {

using namespace qp::mapi;
using qp::com::ComPtr;

// Hands a COM call the address inside the ComPtr, which then owns the reference. This matters here
// as the readers return early on many inputs.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

// Every property of `object` by its property list.
void readProperties(IMAPIProp *object) {
    SPropTagArray *tags = nullptr;
    if (qp::com::FAILED(object->GetPropList(0, &tags)))
        return;
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT result = object->GetProps(tags, 0, &count, &values);
    // A value that cannot be read must still take its place as a PT_ERROR entry. Three listed tags
    // therefore need a count of 3, even if one of them is damaged.
    qp::fuzz::fuzzCheck(qp::com::FAILED(result) || count == tags->cValues, "GetProps answers every listed tag");
    MAPIFreeBuffer(values);
    MAPIFreeBuffer(tags);
}

// Every row of a table, all columns.
void readRows(IMAPITable *table) {
    SRowSet *rows = nullptr;
    if (qp::com::SUCCEEDED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows)))
        FreeProws(rows);
}

// Walks one message: its properties, its recipients, then each attachment, going into embedded
// messages by calling itself. Refusing to give a table is allowed and ends that part quietly; the
// checks cover what the reader has already promised, such as an attachment it listed.
void readMessage(IMessage *message, int depth) {
    readProperties(message);
    ComPtr<IMAPITable> recipients;
    if (qp::com::SUCCEEDED(message->GetRecipientTable(0, out(recipients))))
        readRows(recipients.get());
    ComPtr<IMAPITable> attachments;
    if (qp::com::FAILED(message->GetAttachmentTable(0, out(attachments))))
        return;
    // An SPropTagArray with one tag, built in place. With a single column, the number is the first
    // property of each row below.
    struct {
        ULONG cValues = 1;
        ULONG aulPropTag[1] = {PR_ATTACH_NUM};
    } numberColumn;
    SRowSet *rows = nullptr;
    if (qp::com::FAILED(HrQueryAllRows(attachments.get(), reinterpret_cast<SPropTagArray *>(&numberColumn), nullptr,
                                       nullptr, 0, &rows)))
        return;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue &number = rows->aRow[i].lpProps[0];
        // Checked before the number is used, because an error entry in this column would otherwise
        // be taken for an attachment number.
        qp::fuzz::fuzzCheck(number.ulPropTag == PR_ATTACH_NUM, "every attachment row has its number");
        ComPtr<IAttach> attachment;
        qp::fuzz::fuzzCheck(qp::com::SUCCEEDED(message->OpenAttach(ULONG(number.Value.l), nullptr, 0, out(attachment))),
                            "every attachment of the table opens");
        readProperties(attachment.get());
        SPropValue *method = nullptr;
        // The && matters: `method` is read only if HrGetOneProp succeeded and filled it.
        bool embedded = qp::com::SUCCEEDED(HrGetOneProp(attachment.get(), PR_ATTACH_METHOD, &method)) &&
                        method->Value.l == ATTACH_EMBEDDED_MSG;
        MAPIFreeBuffer(method);
        // Bounds the recursion on deeply nested input. The first message has depth 0, so one at
        // depth 40 is still read, but the messages inside its attachments are not opened.
        if (!embedded || depth >= 40)
            continue;
        ComPtr<IUnknown> inner;
        qp::fuzz::fuzzCheck(
            qp::com::SUCCEEDED(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, out(inner))),
            "an embedded message read from the file opens");
        // The cast is valid because IID_IMessage was asked for. `inner` keeps the message alive
        // until the nested walk is over.
        readMessage(static_cast<IMessage *>(inner.get()), depth + 1);
    }
    FreeProws(rows);
}

} // namespace

// Writes the input to a file, opens that file by path and walks the message. It goes through a
// real file because the check on refused messages looks for the path in the error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Static, so one folder serves the whole run; each input overwrites the same input.msg.
    static qp::fuzz::FuzzFolder folder("open_message_file");
    const std::string path = folder.path() + "input.msg";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));
    std::u16string name = qp::com::Utf8ToWide(path);
    ComPtr<qp::com::IStorage> storage;
    // Most random inputs are not compound files. They end here without a check, as the target is
    // the message reader above the storage layer.
    if (qp::com::FAILED(qp::com::StgOpenStorage(name.c_str(), nullptr,
                                                qp::com::STGM_READ | qp::com::STGM_SHARE_DENY_WRITE, nullptr, 0,
                                                reinterpret_cast<qp::com::IStorage **>(storage.receive()))))
        return 0;
    MessageSession *session = nullptr;
    qp::fuzz::fuzzCheck(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session) == qp::com::S_OK, "a session opens");
    ComPtr<IMessage> message;
    HRESULT opened = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                    MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0, out(message));
    // The last error is read before any other call could change it. The text must contain the path
    // followed by a colon and a space, not just some message.
    if (qp::com::FAILED(opened))
        qp::fuzz::fuzzCheck(std::string(MapiSimLastError()).find(path + ": ") != std::string::npos,
                            "a refused message says why, naming the file");
    else
        readMessage(message.get(), 0);
    // Released from the inside out: the message was opened on the storage and under the session,
    // so it goes first and the session closes last.
    message.reset();
    storage.reset();
    CloseIMsgSession(session);
    return 0;
}
