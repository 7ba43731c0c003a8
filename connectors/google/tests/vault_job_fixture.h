// A GVAULT to MBOX job through qpcmd against the fake Google service: the
// seed (the account's Vault mailbox, the admin who signs in with the
// fake's service account, vault.json and script.json), the run and what
// it leaves.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace qp::test::vault {

namespace fs = std::filesystem;

inline const char *const kAccount = "ann@example.org";
inline const char *const kAdmin = "admin@example.org";
inline const char *const kServiceAccount = "vault-exports@quorvane-test.iam.gserviceaccount.com";

// Messages are numbered from 1 in subject and body, so mboxText(2) holds "note 1" and "note 2",
// and 0 gives an empty string. The body's ">From" line is already quoted the mbox way, so a reader
// that splits at lines starting with "From " still counts exactly `messages`.
inline std::string mboxText(int messages) {
    std::string text;
    for (int n = 1; n <= messages; ++n)
        text += "From bob@example.net Mon Jun  1 10:00:00 2020\nFrom: bob@example.net\nTo: ann@example.org\n"
                "Subject: note " +
                std::to_string(n) + "\nDate: Mon, 01 Jun 2020 10:00:00 +0000\n\nBody " + std::to_string(n) +
                "\n>From the start of a line\n\n";
    return text;
}

// Use it in this order: construct the job, change seed files or fields if the test needs to, start
// FakeGoogleService on seed.path(), call run(), then read log() and outputNames(). `seed` holds
// what the service serves and `dir` what qpcmd reads and writes; both last as long as the job, so
// a second run() finds what the first one left.
struct VaultJob {
    TempDir dir, seed;
    std::string mbox;
    std::string output;
    // Read twice: the constructor names the seed folder after it, and run() writes it into the job
    // file. A test can therefore put "group." in front after construction and the mailbox stays
    // under the plain address.
    std::string account = kAccount;
    std::vector<std::string> wrapper;               // a program qpcmd runs under ("/usr/bin/time", ...)
    std::map<std::string, std::string> environment; // added to qpcmd's

    // The seed: the account's Vault mailbox, the admin who signs in, and
    // vault.json / script.json.
    VaultJob(int messages, const std::string &vaultJson, const std::string &script = "",
             const std::string &address = kAccount)
        : account(address) {
        // Kept so that tests can compare the unpacked mailbox with it byte for byte.
        mbox = mboxText(messages);
        fs::create_directories(seed.file(account) + "/vault");
        fs::create_directories(seed.file(kAdmin));
        writeFile(seed.file(account) + "/vault/all.mbox", mbox);
        writeFile(seed.file(kAdmin) + "/INBOX.eml", "From: x@example.net\r\nSubject: s\r\n\r\nb\r\n");
        writeFile(seed.file("vault.json"), vaultJson);
        if (!script.empty())
            writeFile(seed.file("script.json"), script);
        // The trailing slash matters, as tests append file names straight to this string. The
        // folder is not created here.
        output = dir.file("output/");
    }

    // `crashAt`: stop qpcmd there with tests/resume's crash points library.
    CommandResult run(const FakeGoogleService &fake, const std::string &extraSettings = "",
                      const std::string &crashAt = "") {
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        // Written anew for each run, so extra lines given to one run do not carry over to the
        // next. They follow the service's own settings and must bring their own line ends.
        writeFile(dir.file("data/settings.conf"), readFile(fake.settingsFile()) + extraSettings);
        const std::string keyFile = fs::path(fake.settingsFile()).parent_path().string() + "/service-key.json";
        // The sections hold bare values without names, so only their order tells them apart; the
        // empty lines count too.
        const std::string job = "[SwitchData]\n/LTEXT /DEBUG\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGVAULT\n" + account +
                                "\n" + kServiceAccount + "\n" + keyFile + "\n" + kAdmin + "\n0\n[EmailTo]\nMBOX\n" +
                                output +
                                "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir.file("job3.qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        // Applied after the defaults, so a test's value replaces a default of the same name. The
        // crash point variables below are set later still and replace both.
        for (const auto &[name, value] : environment)
            env[name] = value;
#ifdef QP_CRASH_POINTS_LIBRARY
        // Without the crash points library `crashAt` has no effect and qpcmd runs to its end,
        // which is why a caller has to check that the run was really stopped.
        if (!crashAt.empty()) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer by default stops a program when another library is loaded ahead of
            // its runtime, as LD_PRELOAD does here. Options already in the environment are kept in
            // front, joined with ":".
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
#else
        (void)crashAt;
#endif
        // A copy, so that `wrapper` is unchanged for the next run. When it is empty, qpcmd itself
        // is the first word of the command.
        std::vector<std::string> command = wrapper;
        for (const std::string &word : {binDir() + "/qpcmd", std::string("/F"), dir.file("job3.qpd"),
                                        std::string("/JOBNO"), std::string("3"), std::string("/D"), dir.file("work/")})
            command.push_back(word);
        return runCommand(command, "", env);
    }

    // The 3 in this path is the number run() passes after /JOBNO; change them together.
    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir.file("job3/qplog-3.txt")))
            text += line + "\n";
        return text;
    }

    // Sorted because a directory iterator gives no fixed order, while tests compare whole lists. A
    // missing output folder gives an empty list.
    std::vector<std::string> outputNames() const {
        std::vector<std::string> names;
        if (fs::exists(output))
            for (const auto &entry : fs::directory_iterator(output))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Matches the whole operation name and counts every such request whatever its mark, refused ones
// included.
inline int count(const std::vector<RecordedRequest> &requests, const std::string &operation) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const RecordedRequest &r) { return r.operation == operation; }));
}

} // namespace qp::test::vault
