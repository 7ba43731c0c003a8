// Tests of the registry exports: over the memory store for the rules, and
// over the file store for what the qpreg tool sees and what survives a
// restart of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/registry_store.h"
#include "qp/com_registry.h"
#include "tests/support/test_support.h"

namespace {

using qp::platform::RegistryValue;

// The exports take a root handle and this sub-key apart, while the store takes one path that
// begins with the root's name. kStoreKey is that path for the same key, which lets a test write by
// one way and check by the other.
const char *const kKey = "Software\\Quorvane Corp.";
const std::string kStoreKey = std::string("HKEY_CURRENT_USER\\") + kKey;

class RegistryExportsTest : public ::testing::Test {
protected:
    void SetUp() override { qp::platform::setRegistry(&store_); }
    // Runs before the fixture, and store_ with it, is destroyed, so the exports are not left with
    // a pointer to a dead store. The RegistryFileStore tests rely on no store being set here.
    void TearDown() override { qp::platform::setRegistry(nullptr); }

    // Reads a value as a caller with a default does: preset is what the buffer holds before the
    // call and what comes back if the value is not found. The call's result goes to lastResult_.
    // Not for binary data, since the returned string ends at the first NUL.
    std::string get(HKEY root, const char *subKey, const char *name, const char *preset = "") {
        char out[QP_REGISTRY_BUFFER] = {};
        // Copies no NUL and leaves the last byte free; the zeroed buffer supplies the end of the
        // text.
        std::string(preset).copy(out, sizeof out - 1);
        lastResult_ = com_GetRegValue(root, subKey, name, out);
        return out;
    }

    qp::platform::MemoryRegistryStore store_;
    int lastResult_ = -1;
};

// The type is carried in the text: a "dword:" prefix in either letter case makes a number, its
// digits read as decimal, and anything else is stored as text, even if it is all digits. A handle
// that is no root gives 0.
TEST_F(RegistryExportsTest, SetterStoresNumbersAndTexts) {
    struct Case {
        const char *name, *valueName, *valueText;
        RegistryValue stored;
    };
    const Case cases[] = {
        {"dword prefix", "Emulation", "dword:11000", RegistryValue::fromNumber(11000)},
        {"prefix in capitals", "Seven", "DWORD:7", RegistryValue::fromNumber(7)},
        {"digits alone stay text", "Plain", "11000", RegistryValue::fromText("11000")},
        {"utf-8 text", "ann@example.org", "Grüße ✓", RegistryValue::fromText("Grüße ✓")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, c.valueName, c.valueText), 1);
        EXPECT_EQ(store_.getValue(kStoreKey, c.valueName), c.stored);
    }
    EXPECT_EQ(com_SetRegValue(reinterpret_cast<HKEY>(uintptr_t{42}), kKey, "x", "y"), 0) << "not a root";
}

// The prefix turns a set call into a delete. The root argument is not used for it:
// HKEY_LOCAL_MACHINE is passed, yet the key under HKEY_CURRENT_USER goes, sub-key included, and
// the one of the same path under the passed root stays. The result is 0 whether or not the key was
// there, so only the store can tell.
TEST_F(RegistryExportsTest, DeleteKeyPrefixDeletesUnderCurrentUser) {
    ASSERT_TRUE(store_.setValue("HKEY_CURRENT_USER\\Software\\Old\\Sub", "v", RegistryValue::fromText("x")).ok());
    ASSERT_TRUE(store_.setValue("HKEY_LOCAL_MACHINE\\Software\\Old", "v", RegistryValue::fromText("x")).ok());
    EXPECT_EQ(com_SetRegValue(HKEY_LOCAL_MACHINE, "DELETE_KEY_Software\\Old", "", ""), 0);
    EXPECT_FALSE(store_.keyExists("HKEY_CURRENT_USER\\Software\\Old"));
    EXPECT_TRUE(store_.keyExists("HKEY_LOCAL_MACHINE\\Software\\Old"));
    EXPECT_EQ(com_SetRegValue(HKEY_CURRENT_USER, "DELETE_KEY_Software\\Never", "", ""), 0);
}

TEST_F(RegistryExportsTest, GettersFollowTheirRules) {
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "Ann@Example.org", "refresh-key"), 1);
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "Count", "dword:258"), 1);
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "Abc", "abc"), 1);
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "Abcd", "abcd"), 1);
    // With its closing NUL this is 4,097 bytes, one over the limit for reading. The setter still
    // accepts it.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "Big", std::string(4096, 'x').c_str()), 1);
    ASSERT_TRUE(store_.setValue(kStoreKey, "Raw", RegistryValue::fromBytes({1, 0, 2})).ok());
    // Created in reverse order, so that "A" and "A;B;" below show the names sorted and not in
    // order of creation.
    ASSERT_TRUE(store_.createKey(kStoreKey + "\\B").ok());
    ASSERT_TRUE(store_.createKey(kStoreKey + "\\A").ok());

    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, "ann@example.ORG"), "refresh-key") << "names ignore case";
    EXPECT_EQ(lastResult_, 1);
    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, "missing", "default"), "default");
    EXPECT_EQ(lastResult_, 0);
    EXPECT_EQ(get(HKEY_LOCAL_MACHINE, kKey, "Count", "default"), "default") << "another root";
    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, "Big", "default"), "default") << "over 4,096 bytes is not seen";
    // This name reads no value: it asks for the first sub-key.
    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, "!UAKEY"), "A");

    // The word in the buffer on entry goes with a read of raw bytes, so this read cannot use the
    // get helper with its empty preset.
    char raw[QP_REGISTRY_BUFFER] = "BINARY";
    EXPECT_EQ(com_GetRegValue(HKEY_CURRENT_USER, kKey, "Raw", raw), 1);
    // Compared by length, because the second byte is a NUL and would end a C string after one
    // byte.
    EXPECT_EQ(std::string(raw, 3), std::string("\1\0\2", 3));

    int number = -1;
    EXPECT_EQ(com_GetRegDword(HKEY_CURRENT_USER, kKey, "count", &number), 1);
    EXPECT_EQ(number, 258);
    EXPECT_EQ(com_GetRegDword(HKEY_CURRENT_USER, kKey, "Abc", &number), 1) << "three letters and a NUL fit";
    // The text's four bytes taken as a little-endian number: 'a' (0x61) lowest, then 'b' (0x62),
    // 'c' (0x63) and the NUL on top. "abcd" needs five bytes with its NUL and fails.
    EXPECT_EQ(number, 0x00636261);
    EXPECT_EQ(com_GetRegDword(HKEY_CURRENT_USER, kKey, "Abcd", &number), 0) << "four letters do not";
    // A failed read sets the number to 0; the value from the call before does not stay.
    EXPECT_EQ(number, 0);

    char list[QP_REGISTRY_BUFFER] = "untouched";
    EXPECT_EQ(com_GetRegCount(HKEY_CURRENT_USER, kKey, list), 2);
    EXPECT_STREQ(list, "A;B;");
    EXPECT_EQ(com_GetRegCount(HKEY_CURRENT_USER, "Software\\Nothing", list), 0);
    // For a missing key the list keeps what the previous call wrote. com_GetMultiRegValue differs
    // and empties it, as the last check shows.
    EXPECT_STREQ(list, "A;B;");

    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "DefaultProfile", "B"), 1);
    EXPECT_EQ(com_GetMultiRegValue(HKEY_CURRENT_USER, kKey, "defaultprofile", list), 1);
    // Sub-key B appears once, at the front, because it equals the value's data and is left out of
    // the names that follow.
    EXPECT_STREQ(list, "B\tA\t") << "the data, then the other sub-keys";
    EXPECT_EQ(com_GetMultiRegValue(HKEY_CURRENT_USER, "Software\\Nothing", "x", list), 0);
    EXPECT_STREQ(list, "");
}

// The first path has no key WOW64 in the store, so the value is found only if the suffix is
// dropped. In the second the key is really named WOW64, and dropping the suffix would miss the
// value.
TEST_F(RegistryExportsTest, Wow64SuffixReadsThePathWithoutIt) {
    ASSERT_TRUE(store_
                    .setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus\\Notes\\14.0", "Path",
                              RegistryValue::fromText("/opt/notes/"))
                    .ok());
    ASSERT_TRUE(store_
                    .setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Lotus\\WOW64", "Path",
                              RegistryValue::fromText("/opt/wow/"))
                    .ok());
    EXPECT_EQ(get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes\\14.0\\WOW64", "Path"), "/opt/notes/");
    EXPECT_EQ(get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Lotus\\WOW64", "Path"), "/opt/wow/")
        << "a 32Node path is read as it is";
}

// Writes through the exports into the file store of a data folder; the tool
// and a fresh process must see the same values.
TEST(RegistryFileStore, ValuesAreSeenByTheToolAndSurviveARestart) {
    // A process with the variable set must not run this test, or it would start a child of its
    // own.
    if (std::getenv("QP_REGISTRY_READ_BACK"))
        GTEST_SKIP() << "this is the restarted process";
    qp::test::TempDir data;
    // Declared after the folder and so destroyed before it: the variable is put back while the
    // folder still exists.
    qp::test::ScopedEnv dataDir("QP_DATA_DIR", data.path());
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, kKey, "ann@example.org", "key with ünïcode"), 1);
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER,
                              "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\"
                              "FEATURE_BROWSER_EMULATION",
                              "tfshow", "dword:11000"),
              1);

    const std::string qpreg = qp::test::binDir() + "/qpreg";
    const std::string storeFile = data.file("registry.dat");
    auto tool = qp::test::runCommand({qpreg, "get", "--store", storeFile, kStoreKey, "ANN@example.org"});
    EXPECT_EQ(tool.exitCode, 0) << tool.errors;
    EXPECT_EQ(tool.output, "key with ünïcode\n");
    tool = qp::test::runCommand({qpreg, "export", "--store", storeFile});
    // The tool prints numbers as eight hexadecimal digits: 11000 is 0x2af8.
    EXPECT_NE(tool.output.find("\"tfshow\"=dword:00002af8"), std::string::npos) << tool.output;

    // Starts this same test binary again through Linux's link to the running program. The child
    // shares none of this process's memory, so what it reads must come from the file.
    auto restarted = qp::test::runCommand({std::filesystem::read_symlink("/proc/self/exe").string(),
                                           "--gtest_filter=RegistryFileStore.ReadBackInANewProcess"},
                                          "", {{"QP_REGISTRY_READ_BACK", "1"}, {"QP_DATA_DIR", data.path()}});
    EXPECT_EQ(restarted.exitCode, 0) << restarted.output;
    // The exit code is not enough, as a run that skips its test or matches none also ends with 0.
    EXPECT_NE(restarted.output.find("[  PASSED  ] 1 test"), std::string::npos) << restarted.output;
}

// The reading half of the test above, with names in other letter cases than those written. In an
// ordinary run it skips itself, because nothing has prepared a data folder for it.
TEST(RegistryFileStore, ReadBackInANewProcess) {
    if (!std::getenv("QP_REGISTRY_READ_BACK"))
        GTEST_SKIP() << "runs only when restarted by ValuesAreSeenByTheToolAndSurviveARestart";
    char out[QP_REGISTRY_BUFFER] = {};
    EXPECT_EQ(com_GetRegValue(HKEY_CURRENT_USER, kKey, "Ann@Example.org", out), 1);
    EXPECT_STREQ(out, "key with ünïcode");
    int number = 0;
    EXPECT_EQ(com_GetRegDword(HKEY_CURRENT_USER,
                              "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION",
                              "TFSHOW", &number),
              1);
    EXPECT_EQ(number, 11000);
}

} // namespace
