// What the Gmail writer's qpcmd jobs against the fake Google service
// share: the seed and the job folders, the fake started from the seed, one
// qpcmd job (optionally stopped by tests/resume's crash library), and
// readings of the fake's dump and request log.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::test::gmail_job {

namespace fs = std::filesystem;

inline const char *const kAccount = "ann@example.org";

// Counts of each Message-ID in the dump's messages of the account.
inline std::map<std::string, int> storedMessageIds(const std::string &dump) {
    std::map<std::string, int> counts;
    const std::string key = "\"messageId\": \"";
    for (std::size_t at = dump.find(key); at != std::string::npos; at = dump.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        ++counts[dump.substr(start, dump.find('"', start) - start)];
    }
    return counts;
}

// What the dump says of each stored message, by Message-ID.
struct StoredMessage {
    std::vector<std::string> labels; // label names
    std::string threadId;
    std::string sha256;
};
inline std::map<std::string, StoredMessage> storedMessages(const std::string &dump) {
    std::map<std::string, StoredMessage> out;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(dump.c_str()), cJSON_Delete);
    const cJSON *account = tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), kAccount) : nullptr;
    std::map<std::string, std::string> names;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(account, "labels")) {
        names[cJSON_GetObjectItemCaseSensitive(item, "id")->valuestring] =
            cJSON_GetObjectItemCaseSensitive(item, "name")->valuestring;
    }
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(account, "messages")) {
        StoredMessage &message = out[cJSON_GetObjectItemCaseSensitive(item, "messageId")->valuestring];
        message.threadId = cJSON_GetObjectItemCaseSensitive(item, "threadId")->valuestring;
        message.sha256 = cJSON_GetObjectItemCaseSensitive(item, "sha256")->valuestring;
        const cJSON *label = nullptr;
        cJSON_ArrayForEach(label, cJSON_GetObjectItemCaseSensitive(item, "labelIds")) {
            message.labels.push_back(names[label->valuestring]);
        }
    }
    return out;
}

// A small message file "<id>.eml" in `folder` with the Message-ID <id>.
inline void writeMessageFile(const std::string &folder, const std::string &id, const std::string &headers = "") {
    fs::create_directories(folder);
    writeFile(folder + "/" + id + ".eml",
              "From: Bob <bob@example.net>\r\nTo: Ann <ann@example.org>\r\nSubject: Message " + id +
                  "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <" + id + ">\r\n" + headers +
                  "\r\nBody of " + id + ".\r\n");
}

class GmailWriterJob : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(seed_.file(kAccount));
        for (const char *folder : {"work", "data", "output"})
            fs::create_directories(dir_.file(folder));
    }
    // The fake, once the seed (and its script.json) is ready.
    bool startFake() {
        fake_ = std::make_unique<FakeGoogleService>(seed_.path());
        if (!fake_->running())
            return false;
        fs::copy_file(fake_->settingsFile(), dir_.file("data/settings.conf"), fs::copy_options::overwrite_existing);
        return true;
    }
    // make_mailbox.py's three folders of `count` messages; Inbox and Sent
    // become INBOX and SENT, the system labels they go to (a folder matches
    // a system label in any case) and the folders the reader gives back.
    std::string makeMailbox(int count) {
        const std::string mailbox = dir_.file("mailbox/");
        CommandResult made =
            runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox, std::to_string(count)});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        fs::rename(mailbox + "Inbox", mailbox + "INBOX");
        fs::rename(mailbox + "Sent", mailbox + "SENT");
        return mailbox;
    }
    std::string googleLogon() const {
        return "GOOGLE\n" + std::string(kAccount) + "\n\n" + fake_->refreshKey(kAccount) + "\n\n0\n";
    }
    // One qpcmd job; `crashAt` stops it at that point of the crash library.
    CommandResult run(int number, const std::string &switches, const std::string &from, const std::string &to,
                      const char *crashAt = nullptr, bool manualClock = false) {
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + from +
                                "[EmailTo]\n" + to +
                                "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string path = dir_.file("job" + std::to_string(number) + ".qpd");
        writeFile(path, job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}};
        if (manualClock)
            env["QP_TEST_CLOCK"] = "manual";
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", path, "/JOBNO", std::to_string(number), "/D",
                                           dir_.file("work/"), "/USER", "ann"},
                                          "", env);
        logText_.clear();
        for (const std::string &line :
             readLogLines(dir_.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt")))
            logText_ += line + "\n";
        return result;
    }
    CommandResult writeMailbox(int number, const std::string &mailbox, const std::string &switches = "",
                               const char *crashAt = nullptr, bool manualClock = false) {
        return run(number, switches, "EML\n" + mailbox + "\nann\n\n\n0\n", googleLogon(), crashAt, manualClock);
    }
    bool logHas(const std::string &text) const { return logText_.find(text) != std::string::npos; }
    void expectNoRefusal() const {
        for (const auto &request : fake_->requests())
            EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
    }
    std::vector<RecordedRequest> uploads() const {
        std::vector<RecordedRequest> found;
        for (const auto &request : fake_->requests())
            if (request.operation == "gmail.users.messages.insert")
                found.push_back(request);
        return found;
    }

    TempDir dir_, seed_;
    std::unique_ptr<FakeGoogleService> fake_;
    std::string logText_;
};

} // namespace qp::test::gmail_job
