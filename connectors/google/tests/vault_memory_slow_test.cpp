// A Vault export of a 200 MB archive is downloaded into a file and
// unpacked in reads of 16,000 bytes: qpcmd's peak memory (GNU time) stays
// within a few megabytes of a 1 MB export's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "connectors/google/tests/vault_job_fixture.h"

namespace qp::test {
namespace {

using namespace vault;

// An mbox of about `bytes` bytes whose bodies do not compress: the
// archive is about as large as the mailbox.
std::string bigMbox(std::size_t bytes) {
    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(116);
    std::string text;
    text.reserve(bytes + 100000);
    for (int n = 1; text.size() < bytes; ++n) {
        text += "From bob@example.net Mon Jun  1 10:00:00 2020\nFrom: bob@example.net\nSubject: part " +
                std::to_string(n) + "\n\n";
        for (int line = 0; line < 1000; ++line) {
            for (int c = 0; c < 76; ++c)
                text += kBase64[random() % 64];
            text += '\n';
        }
        text += '\n';
    }
    return text;
}

long peakKilobytes(std::size_t mailboxBytes) {
    VaultJob job(1, "{}");
    writeFile(job.seed.file(kAccount) + "/vault/all.mbox", bigMbox(mailboxBytes));
    FakeGoogleService fake(job.seed.path());
    if (!fake.running())
        return -1;
    job.wrapper = {"/usr/bin/time", "-f", "%M", "-o", job.dir.file("peak.txt")};
    // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB,
    // which would count as peak memory.
    const char *asan = std::getenv("ASAN_OPTIONS");
    job.environment["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1";
    const CommandResult run = job.run(fake);
    EXPECT_EQ(run.exitCode, 2) << run.output << run.errors << job.log();
    EXPECT_EQ(fs::file_size(job.output + "ann@example.org.mbox"),
              fs::file_size(job.seed.file(kAccount) + "/vault/all.mbox"));
    // GNU time's last line (a first one says when qpcmd's exit code is not 0).
    std::string text = readFile(job.dir.file("peak.txt"));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return std::stol(text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1));
}

TEST(VaultMemory, PeakStaysFlatForA200MegabyteArchive) {
    if (!fs::exists("/usr/bin/time"))
        GTEST_SKIP() << "GNU time is not installed";
    const long small = peakKilobytes(1 << 20);
    ASSERT_GT(small, 0) << "the fake Google service did not start";
    const long large = peakKilobytes(200u << 20);
    EXPECT_LT(large - small, 32 * 1024) << "peak " << small << " KB for 1 MB, " << large << " KB for 200 MB";
}

} // namespace
} // namespace qp::test
