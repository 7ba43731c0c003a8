// GetUserList as the console calls it: the export of qpews.so through
// Python's ctypes, on UTF-16LE mailbox listings that iconv made from UTF-8
// texts (Latin names, "č" whose UTF-16 unit holds the byte 0x0D, CJK, a
// 2,000-character name, a byte-order mark, a mailbox without DisplayName,
// a listing of odd length), and files that cannot be opened.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace {

using qp::test::CommandResult;

// Loads the engine and the connector as the console does and prints
// GetUserList's result.
const char *const kCallGetUserList = R"(
import ctypes, os, sys
bin_dir, source, target = sys.argv[1:4]
ctypes.CDLL(os.path.join(bin_dir, "libqpcom.so"), mode=ctypes.RTLD_GLOBAL)
ews = ctypes.CDLL(os.path.join(bin_dir, "qpews.so"))
ews.GetUserList.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
ews.GetUserList.restype = ctypes.c_int
print(ews.GetUserList(source.encode(), target.encode()))
)";

// The sanitizer runtime this test program runs with, when it has one: a
// sanitized plug-in loads into Python only after it (checks of the
// library, not of Python, so leaks are not looked for).
std::string sanitizerRuntime() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find('/');
        if (at != std::string::npos && line.find("/libasan.so") != std::string::npos)
            return line.substr(at);
    }
    return "";
}

class UserListTest : public ::testing::Test {
protected:
    // The listing `utf8` as iconv writes it in UTF-16LE, plus `extra` bytes.
    std::string makeListing(const std::string &utf8, const std::string &extra = "") {
        const std::string text = dir_.file("listing.utf8"), listing = dir_.file("listing.txt");
        qp::test::writeFile(text, utf8);
        const CommandResult made =
            qp::test::runCommand({"/bin/sh", "-c", "iconv -f UTF-8 -t UTF-16LE '" + text + "' > '" + listing + "'"});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        if (!extra.empty())
            qp::test::writeFile(listing, qp::test::readFile(listing) + extra);
        return listing;
    }
    int call(const std::string &source, const std::string &target) {
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}};
        if (const std::string runtime = sanitizerRuntime(); !runtime.empty()) {
            env["LD_PRELOAD"] = runtime;
            env["ASAN_OPTIONS"] = "detect_leaks=0";
        }
        const CommandResult result = qp::test::runCommand(
            {qp::test::python3(), "-c", kCallGetUserList, qp::test::binDir(), source, target}, "", env);
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        return result.output.empty() ? -1 : std::stoi(result.output);
    }
    std::string userList(const std::string &listing) {
        EXPECT_EQ(call(listing, dir_.file("users.txt")), 1);
        return qp::test::readFile(dir_.file("users.txt"));
    }

    qp::test::TempDir dir_;
};

std::string mailbox(const std::string &name, const std::string &address) {
    return "\r\nDisplayName        : " + name + "\r\nAlias              : x\r\nPrimarySmtpAddress : " + address +
           "\r\n";
}

struct ListingCase {
    const char *label;
    std::string listing; // UTF-8, made UTF-16LE by iconv
    std::string users;
};
void PrintTo(const ListingCase &c, std::ostream *out) { *out << c.label; }
class UserListing : public UserListTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(UserListing, GivesOneLinePerMailbox) { EXPECT_EQ(userList(makeListing(GetParam().listing)), GetParam().users); }

const std::string kLongName(2000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Listings, UserListing,
    ::testing::Values(
        ListingCase{
            "Latin", mailbox("Ann Lee", "ann@contoso.example") + mailbox("Bob Roe", "bob@contoso.example"),
            "ann@contoso.example;ann@contoso.example;Ann Lee\nbob@contoso.example;bob@contoso.example;Bob Roe\n"},
        // "č" is the unit 0x010D: its low byte is a carriage return's.
        ListingCase{
            "CWithCaron", mailbox("Petr Čech", "petr@contoso.example") + mailbox("Eva", "eva@contoso.example"),
            "petr@contoso.example;petr@contoso.example;Petr Čech\neva@contoso.example;eva@contoso.example;Eva\n"},
        ListingCase{"Cjk", mailbox("山田 太郎", "taro@contoso.example"),
                    "taro@contoso.example;taro@contoso.example;山田 太郎\n"},
        ListingCase{"LongName", mailbox(kLongName, "long@contoso.example") + mailbox("Next", "next@contoso.example"),
                    "long@contoso.example;long@contoso.example;" + kLongName +
                        "\nnext@contoso.example;next@contoso.example;Next\n"},
        // The mark stays in front of the first line's name: not recognised.
        ListingCase{"ByteOrderMark",
                    "\xEF\xBB\xBF"
                    "DisplayName : First\r\nPrimarySmtpAddress : first@contoso.example\r\n",
                    "first@contoso.example;first@contoso.example;\n"},
        ListingCase{"NoDisplayName",
                    "\r\nPrimarySmtpAddress : a@contoso.example\r\n" + mailbox("Bea", "b@contoso.example") +
                        "\r\nPrimarySmtpAddress : c@contoso.example\r\n",
                    "a@contoso.example;a@contoso.example;\nb@contoso.example;b@contoso.example;Bea\n"
                    "c@contoso.example;c@contoso.example;\n"},
        ListingCase{"LineFeedsOnly", "DisplayName : Dan\nPrimarySmtpAddress : dan@contoso.example",
                    "dan@contoso.example;dan@contoso.example;Dan\n"},
        ListingCase{"EmptyListing", "", ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(UserListTest, AListingOfOddLengthKeepsEveryWholeCharacter) {
    const std::string listing = makeListing(mailbox("Zoë", "zoe@contoso.example"), "X");
    EXPECT_EQ(userList(listing), "zoe@contoso.example;zoe@contoso.example;Zoë\n");
}

TEST_F(UserListTest, FilesThatCannotBeOpenedGiveZero) {
    const std::string listing = makeListing(mailbox("Ann", "ann@contoso.example"));
    EXPECT_EQ(call(dir_.file("missing.txt"), dir_.file("users.txt")), 0);
    EXPECT_EQ(call(listing, dir_.file("missing/users.txt")), 0);
}

} // namespace
