// What the writer tests share: a transport test whose state is logged on
// to the EWS fake in its WorkMail mode (bearer token, the mailbox's folder
// table read as the logon reads it) with a store of written messages and
// its answers checked against the schema as well, and records to write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/amz/folder_discovery.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"

namespace qp::amz::test {

inline constexpr const char *kWriterUser = "ann@example.org";
inline constexpr const char *kWriterToken = "service-token-5e2a";

class WorkMailWriterTest : public AmzTransportTest {
protected:
    // Starts the fake with `config` over a seed holding Inbox^Projects and
    // logs the state on; false (the test skipped) without the fake.
    // `renewedTokens` are the tokens the fake takes after the first, in
    // the order they are issued.
    bool startServer(const std::string &config = "{}", const std::vector<std::string> &renewedTokens = {}) {
        std::filesystem::create_directories(seed_.file("Inbox/Projects"));
        std::vector<std::string> arguments{"--workmail", "--service-token", kWriterToken,
                                           "--store",    store_.path(),     "--check-answers"};
        for (const std::string &token : renewedTokens)
            arguments.insert(arguments.end(), {"--service-token", token});
        server_ = std::make_unique<qp::test::FakeEwsServer>(seed_.path(), kWriterUser, "pw", config, arguments);
        if (!server_->running())
            return false;
        TransportState &t = state_.transport;
        curl_slist_free_all(t.gHeaders);
        t.gEwsUrl = server_->url();
        t.gHttpAuth = CURLAUTH_BEARER;
        t.gHeaders = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
        t.gHeaders = curl_slist_append(t.gHeaders, (std::string("Authorization: Bearer ") + kWriterToken).c_str());
        state_.session.gEWSUser = state_.session.gImpersonatedUser = kWriterUser;
        state_.logon.gReader = false;
        state_.logon.gRootFolderName = "msgfolderroot";
        state_.logon.gLogDir = logs_.path();
        state_.logon.gNotesFolder = "Notes";
        EXPECT_EQ(findRootFolder(state_), 0) << logText();
        EXPECT_EQ(discoverFolders(state_), 0) << logText();
        return true;
    }

    // A mail record: `subject`, a text body, and `attachments` (name,
    // bytes) as parts of kind 0.
    MessageRecord *mail(const std::string &subject, const std::string &body = "Hello.\r\n",
                        const std::vector<std::pair<std::string, std::string>> &attachments = {}) {
        records_.push_back(std::make_unique<MessageRecord>());
        MessageRecord &record = *records_.back();
        record = MessageRecord{};
        record::setText(record.Fields.Subject, subject);
        record::setText(record.Fields.SenderName, "Bob");
        record::setText(record.Fields.SenderAddress, "bob@example.org");
        record::setText(record.Fields.GroupFolder, "root");
        record.Fields.Priority = 1;
        record.Fields.MessageDate = platform::fromTicks(133'500'000'000'000'000ULL);
        record.Fields.MessageNumber = static_cast<int>(records_.size());
        addPart(record, PartText, "", body);
        for (const auto &[name, bytes] : attachments)
            addPart(record, PartAttachment, name, bytes);
        return &record;
    }

    void addPart(MessageRecord &record, int kind, const std::string &name, const std::string &bytes) {
        ASSERT_EQ(com_AllocPart(&record), 1);
        const int index = record.Fields.PartCount;
        record.Parts[index]->Kind = kind;
        record::setText(record.Parts[index]->Name, name);
        record.Parts[index]->Size = static_cast<std::uint32_t>(bytes.size());
        qp::test::writeFile(record::partFileName(work_.path(), record.Fields.MessageNumber, index), bytes);
        record.Fields.PartCount = index + 1;
    }

    // The requests of `operation`, in order.
    std::vector<qp::test::RecordedRequest> requestsOf(const std::string &operation) const {
        std::vector<qp::test::RecordedRequest> found;
        for (const auto &request : server_->requests())
            if (request.operation == operation)
                found.push_back(request);
        return found;
    }

    // The t:Message elements of each CreateItem, in order.
    std::vector<int> messagesPerCreateItem() const {
        std::vector<int> counts;
        for (const auto &request : requestsOf("CreateItem")) {
            int count = 0;
            for (std::size_t at = request.body.find("<t:Message>"); at != std::string::npos;
                 at = request.body.find("<t:Message>", at + 1))
                ++count;
            counts.push_back(count);
        }
        return counts;
    }

    // The stored messages' files under the store, relative and sorted.
    std::vector<std::string> storedFiles() const {
        std::vector<std::string> files;
        const std::filesystem::path root = store_.path() + "mail";
        if (std::filesystem::exists(root))
            for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file())
                    files.push_back(std::filesystem::relative(entry.path(), root).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Every request, and every answer the fake built for it, kept to the
    // schema; but for answers a test changed on purpose (a seed's
    // "replace"), whose error begins `changedOnPurpose`.
    void expectNoSchemaRefusal(const std::string &changedOnPurpose = "") const {
        for (const auto &request : server_->requests()) {
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
            if (changedOnPurpose.empty() || request.answerError.rfind(changedOnPurpose, 0) != 0) {
                EXPECT_EQ(request.answerError, "") << "the answer to " << request.operation << "\n" << request.body;
            }
        }
    }

    void TearDown() override {
        for (auto &record : records_)
            com_Deallocate_All(record.get(), work_.path().c_str());
        AmzTransportTest::TearDown();
    }

    qp::test::TempDir seed_, store_, logs_;
    std::unique_ptr<qp::test::FakeEwsServer> server_;
    std::vector<std::unique_ptr<MessageRecord>> records_;
};

} // namespace qp::amz::test
