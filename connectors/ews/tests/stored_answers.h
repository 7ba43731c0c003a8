// What the item parsers' tests share: EWS answers as Exchange sends them
// (one line), stored through the transport's line layout in every
// chunking the transport may receive them in, and a record for the
// parsers to fill.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/http_transport.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {

inline const std::string kTypes = "http://schemas.microsoft.com/exchange/services/2006/types";
inline const std::string kMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";

// An envelope around the operation's response messages.
inline std::string envelope(const std::string &operation, const std::string &messages) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:" +
           operation + "Response xmlns:m=\"" + kMessages + "\" xmlns:t=\"" + kTypes + "\"><m:ResponseMessages>" +
           messages + "</m:ResponseMessages></m:" + operation + "Response></s:Body></s:Envelope>";
}

// One successful GetItem response message holding `item` (its XML).
inline std::string itemMessage(const std::string &item) {
    return "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>" +
           item + "</m:Items></m:GetItemResponseMessage>";
}
// One failed GetItem response message with `code`.
inline std::string errorMessage(const std::string &code) {
    return "<m:GetItemResponseMessage ResponseClass=\"Error\"><m:MessageText>The request failed.</m:MessageText>"
           "<m:ResponseCode>" +
           code +
           "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey><m:Items/>"
           "</m:GetItemResponseMessage>";
}

// The answer as the transport stores it when it arrives in `blocks` of the
// given sizes (the last repeats), through WriteXmlResponse into `path`.
inline void storeAnswer(const std::string &answer, const std::vector<std::size_t> &blocks, const std::string &path) {
    EwsState state;
    state.transport.gResponseFile = std::fopen(path.c_str(), "wb");
    ASSERT_NE(state.transport.gResponseFile, nullptr);
    std::size_t at = 0, index = 0;
    while (at < answer.size()) {
        const std::size_t size = std::min(blocks[std::min(index, blocks.size() - 1)], answer.size() - at);
        std::string block = answer.substr(at, size);
        ASSERT_EQ(WriteXmlResponse(block.data(), 1, block.size(), &state), block.size());
        at += size;
        ++index;
    }
    std::fclose(state.transport.gResponseFile);
}

// Runs `check` on the stored answer for every chunking: two blocks split
// at each byte (of a long answer: each of its first and last 64, and 128
// more), one byte at a time, and blocks of 7 bytes. Every chunking
// must store the same bytes; `check` gets the stored file's path and its
// bytes, and a label naming the chunking for its failure messages.
inline void forEveryChunking(
    const std::string &answer,
    const std::function<void(const std::string &path, const std::string &stored, const std::string &chunking)> &check) {
    qp::test::TempDir folder;
    const std::string path = folder.file("answer.xml");
    storeAnswer(answer, {answer.size() + 1}, path);
    const std::string whole = qp::test::readFile(path);
    std::vector<std::pair<std::vector<std::size_t>, std::string>> chunkings = {{{1}, "1-byte blocks"},
                                                                               {{7}, "7-byte blocks"}};
    // Two blocks split at every byte; a long answer at every byte of its
    // first and last 64 and at 128 places between.
    const std::size_t stride = answer.size() <= 256 ? 1 : std::max<std::size_t>(1, (answer.size() - 128) / 128);
    for (std::size_t split = 1; split < answer.size(); split += split < 64 || split + 64 >= answer.size() ? 1 : stride)
        chunkings.push_back({{split, answer.size()}, "split at " + std::to_string(split)});
    check(path, whole, "one block");
    for (const auto &[blocks, label] : chunkings) {
        storeAnswer(answer, blocks, path);
        const std::string stored = qp::test::readFile(path);
        ASSERT_EQ(stored, whole) << label;
        check(path, stored, label);
        if (::testing::Test::HasFailure())
            return;
    }
}

// A zeroed record whose sub-records the engine frees.
class TestRecord {
public:
    TestRecord() : record_(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)))) {}
    ~TestRecord() { com_Deallocate_All(record_.get(), workDir_.c_str()); }
    TestRecord(const TestRecord &) = delete;
    TestRecord &operator=(const TestRecord &) = delete;
    MessageRecord &operator*() { return *record_; }
    MessageRecord *operator->() { return record_.get(); }
    MessageRecord *get() { return record_.get(); }
    // Frees the item and clears the record for the next one.
    void reset() {
        com_Deallocate_All(record_.get(), workDir_.c_str());
        com_ResetObject(record_.get());
    }
    void setWorkDir(const std::string &workDir) { workDir_ = workDir; }

private:
    struct Free {
        void operator()(MessageRecord *record) const { std::free(record); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
    std::string workDir_ = "/nonexistent/";
};

} // namespace qp::ews::test
