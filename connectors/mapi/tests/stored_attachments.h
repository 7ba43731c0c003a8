// What the attachment-writing tests read back from a message of a stand-in
// store: each attachment's properties and data, in attachment-table order.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"

namespace qp::exh::test {

// An empty optional means the property could not be read from the attachment. Empty bytes can mean
// either a data stream that did not open or one that held nothing; the two look alike here.
struct StoredAttachment {
    std::optional<std::string> name, longName, mimeTag, contentId, contentLocation;
    std::optional<long> method, position, flags, attachmentFlags, mimeSequence;
    std::string bytes;
};

// Reads the value as Value.l, so the tag must be that of a long property. The number is copied out
// before the buffer is freed. A property that cannot be read gives nullopt and no test failure, so
// that a test can check for its absence.
inline std::optional<long> oneLong(MapiBinding &mapi, mapi::IMAPIProp *object, ULONG tag) {
    mapi::SPropValue *value = nullptr;
    if (mapi.HrGetOneProp(object, tag, &value) != com::S_OK || !value)
        return std::nullopt;
    const long result = value->Value.l;
    mapi.MAPIFreeBuffer(value);
    return result;
}

// The result can be shorter than the attachment table, because rows without a number and
// attachments that do not open are left out. Compare its size before indexing into it.
inline std::vector<StoredAttachment> storedAttachments(ExhState &state, mapi::IMessage *message) {
    MapiBinding &mapi = state.mapi;
    std::vector<StoredAttachment> found;
    com::ComPtr<mapi::IMAPITable> table;
    EXPECT_EQ(message->GetAttachmentTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())), com::S_OK);
    // EXPECT_EQ records a failure but lets the function run on, so the null table has to be caught
    // here.
    if (!table)
        return found;
    const TagList columns{mapi::PR_ATTACH_NUM};
    HeldRows rows(mapi);
    EXPECT_EQ(mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()), com::S_OK);
    for (ULONG i = 0; i < rows.count(); ++i) {
        const mapi::SPropValue *number = valueIn(rows.row(i), mapi::PR_ATTACH_NUM);
        if (!number)
            continue;
        com::ComPtr<mapi::IAttach> attachment;
        // OpenAttach wants the attachment's own number from the row, which need not equal the row
        // index i.
        EXPECT_EQ(message->OpenAttach(ULONG(number->Value.l), nullptr, 0,
                                      reinterpret_cast<mapi::IAttach **>(attachment.receive())),
                  com::S_OK);
        if (!attachment)
            continue;
        StoredAttachment a;
        mapi::IAttach *object = attachment.get();
        a.name = oneText(mapi, object, mapi::PR_ATTACH_FILENAME_W);
        a.longName = oneText(mapi, object, mapi::PR_ATTACH_LONG_FILENAME_W);
        a.mimeTag = oneText(mapi, object, mapi::PR_ATTACH_MIME_TAG_W);
        a.contentId = oneText(mapi, object, mapi::PR_ATTACH_CONTENT_ID_W);
        a.contentLocation = oneText(mapi, object, mapi::PR_ATTACH_CONTENT_LOCATION_W);
        a.method = oneLong(mapi, object, mapi::PR_ATTACH_METHOD);
        a.position = oneLong(mapi, object, mapi::PR_RENDERING_POSITION);
        a.flags = oneLong(mapi, object, mapi::PR_ATTACH_FLAGS);
        a.attachmentFlags = oneLong(mapi, object, mapi::PR_ATTACHMENT_FLAGS);
        a.mimeSequence = oneLong(mapi, object, mapi::PR_ATTACH_MIME_SEQUENCE);
        com::ComPtr<mapi::IStream> data;
        // A data property that does not open as a stream is no test failure; it leaves bytes
        // empty.
        if (object->OpenProperty(mapi::PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, 0,
                                 reinterpret_cast<mapi::IUnknown **>(data.receive())) == com::S_OK) {
            char piece[8192];
            ULONG got = 0;
            // Stops at the first read that does not return S_OK or brings no bytes. With full
            // reads, 20000 bytes arrive as 8192, 8192 and 3616, and the next read ends the loop.
            while (data->Read(piece, sizeof piece, &got) == com::S_OK && got > 0)
                a.bytes.append(piece, got);
        }
        found.push_back(std::move(a));
    }
    return found;
}

} // namespace qp::exh::test
