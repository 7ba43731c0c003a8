// GetUserList's warning for a listing that ends in half a character: the
// whole characters before it still give their line.
#include <gtest/gtest.h>

#include "connectors/ews/user_list.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

std::string utf16le(const std::string &ascii) {
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

TEST(UserListOddLength, WarnsAndKeepsTheWholeCharacters) {
    qp::test::EngineJob job;
    const std::string listing = job.systemDir() + "listing.txt", users = job.systemDir() + "users.txt";
    qp::test::writeFile(listing, utf16le("DisplayName : Ann\r\nPrimarySmtpAddress : ann@x.example") + "A");
    EXPECT_EQ(GetUserList(listing, users), 1);
    EXPECT_EQ(qp::test::readFile(users), "ann@x.example;ann@x.example;Ann\n");
    EXPECT_NE(job.logLineStarting("QP Warning: the mailbox listing " + listing + " ends in half a character"), "");
}

} // namespace
} // namespace qp::ews
