// Tests of the registry store: the same behaviour from the memory and the
// file store, the text form, and the file store across processes (the qpreg
// tool writes, this program reads), under concurrent writers and with a
// damaged file.
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/log_sink.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

using qp::test::readFile;
using qp::test::runCommand;
using qp::test::TempDir;
using qp::test::writeFile;

// The length comes from the view, so NUL bytes inside the text are kept.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string qpreg() { return qp::test::binDir() + "/qpreg"; }

// Names in a folder, sorted.
std::vector<std::string> listFolder(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no set order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Only the permission bits are returned. The structure starts zeroed, so a failed stat gives 0,
// which matches none of the expected modes.
mode_t modeOf(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// umask sets the new mask and returns the old one in a single call, so the constructor does both.
// The mask belongs to the whole process and is inherited by the programs a test starts.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// --- the same behaviour from both stores -------------------------------------

enum class StoreKind { Memory, File };

// googletest builds a new fixture for each test, so every test starts with an empty store of its
// own.
class RegistryStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    // The file store's folder "sub" does not exist yet, so the first write has to create it.
    void SetUp() override {
        if (GetParam() == StoreKind::Memory)
            store_ = std::make_unique<MemoryRegistryStore>();
        else
            store_ = std::make_unique<FileRegistryStore>(dir_.file("sub/registry.dat"));
    }
    RegistryStore &store() { return *store_; }

    // Declared before the store, and so destroyed after it: the folder outlives the store that
    // uses it.
    TempDir dir_;
    std::unique_ptr<RegistryStore> store_;
};

TEST_P(RegistryStoreTest, KeepsValuesOfEachType) {
    // The empty name is the key's default value. Empty text and empty bytes must come back as
    // values of their type, not as missing; the others cover both ends of the 32-bit range, NUL
    // bytes and text that is not valid UTF-8.
    const std::vector<std::pair<std::string, RegistryValue>> cases = {
        {"", RegistryValue::fromText("the default value")},
        {"EmptyText", RegistryValue::fromText("")},
        {"Multi", RegistryValue::fromText("line 1\r\nline 2 = \"x\" ]\\ \xff\xfe")},
        {"Zero", RegistryValue::fromNumber(0)},
        {"Max", RegistryValue::fromNumber(0xffffffffu)},
        {"Nuls", RegistryValue::fromBytes(bytesOf(std::string("\0\x01\0\xff", 4)))},
        {"NoBytes", RegistryValue::fromBytes({})},
    };
    const std::string key = "HKEY_CURRENT_USER\\Software\\Quorvane Corp.\\Refresh";
    // All values are written before the first is read, so one that overwrote another would show.
    for (const auto &[name, value] : cases)
        ASSERT_TRUE(store().setValue(key, name, value).ok()) << name;
    for (const auto &[name, value] : cases) {
        std::optional<RegistryValue> read = store().getValue(key, name);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, value) << name;
    }
    // Fields the type does not use are not kept.
    RegistryValue mixed = RegistryValue::fromNumber(7);
    mixed.text = "ignored";
    ASSERT_TRUE(store().setValue(key, "Mixed", mixed).ok());
    EXPECT_EQ(store().getValue(key, "Mixed"), RegistryValue::fromNumber(7));
    // Setting again replaces, whatever the type was.
    ASSERT_TRUE(store().setValue(key, "Zero", RegistryValue::fromText("now a text")).ok());
    EXPECT_EQ(store().getValue(key, "Zero"), RegistryValue::fromText("now a text"));
}

TEST_P(RegistryStoreTest, NamesIgnoreCaseAndKeepTheCaseTheyWereMadeWith) {
    ASSERT_TRUE(store().setValue("HKEY_CURRENT_USER\\Software\\MixedCase", "Token", RegistryValue::fromText("a")).ok());
    // Key and value name differ from the first write in case only, so this replaces the data and
    // adds no second entry.
    ASSERT_TRUE(store().setValue("hkey_current_user\\SOFTWARE\\mixedcase", "TOKEN", RegistryValue::fromText("b")).ok());
    EXPECT_EQ(store().subKeys("HKEY_CURRENT_USER\\Software"), std::vector<std::string>{"MixedCase"});
    auto values = store().values("HKEY_CURRENT_USER\\Software\\MIXEDCASE");
    ASSERT_EQ(values.size(), 1u);
    // The name stays as first written, while the data is that of the second write.
    EXPECT_EQ(values[0].first, "Token");
    EXPECT_EQ(values[0].second, RegistryValue::fromText("b"));
    EXPECT_TRUE(store().keyExists("Hkey_Current_User\\software"));
    ASSERT_TRUE(store().deleteValue("HKEY_CURRENT_USER\\Software\\MixedCase", "token").ok());
    EXPECT_FALSE(store().getValue("HKEY_CURRENT_USER\\Software\\MixedCase", "Token"));
}

TEST_P(RegistryStoreTest, EnumeratesInOneOrderWithoutRegardToCase) {
    // Inserted out of order; "_x" sorts after the letters as Windows sorts
    // names upper-cased.
    for (const char *name : {"beta", "Alpha", "_x", "GAMMA", "10", "Ärger"})
        ASSERT_TRUE(store().createKey(std::string("Root\\") + name).ok());
    for (const char *name : {"b", "A", "C"})
        ASSERT_TRUE(store().setValue("Root", name, RegistryValue::fromNumber(1)).ok());
    // Upper-cased, "_" (0x5F) comes after "Z" (0x5A); lower-cased it would come before "a" (0x61)
    // and "_x" would move ahead of the letters. "Ä" is outside ASCII and comes last.
    const std::vector<std::string> expectedKeys = {"10", "Alpha", "beta", "GAMMA", "_x", "Ärger"};
    EXPECT_EQ(store().subKeys("Root"), expectedKeys);
    std::vector<std::string> valueNames;
    for (const auto &entry : store().values("Root"))
        valueNames.push_back(entry.first);
    EXPECT_EQ(valueNames, (std::vector<std::string>{"A", "b", "C"}));
    // Root was never created by itself: making a key below it was enough.
    EXPECT_EQ(store().subKeys(""), std::vector<std::string>{"Root"});
}

TEST_P(RegistryStoreTest, DeletingAKeyRemovesEverythingBelowIt) {
    // Setting a value creates the keys missing on its path, so A and A\B exist from here on.
    ASSERT_TRUE(store().setValue("Root\\A\\B\\C", "v", RegistryValue::fromText("deep")).ok());
    ASSERT_TRUE(store().setValue("Root\\A", "v", RegistryValue::fromText("upper")).ok());
    ASSERT_TRUE(store().setValue("Root\\Other", "v", RegistryValue::fromText("kept")).ok());
    // The path is given in another case than it was made with, and the delete must still find it.
    ASSERT_TRUE(store().deleteKey("root\\a").ok());
    EXPECT_FALSE(store().keyExists("Root\\A"));
    EXPECT_FALSE(store().keyExists("Root\\A\\B\\C"));
    EXPECT_FALSE(store().getValue("Root\\A\\B\\C", "v"));
    EXPECT_TRUE(store().subKeys("Root\\A").empty());
    EXPECT_TRUE(store().values("Root\\A").empty());
    // A sibling under the same parent is not touched.
    EXPECT_EQ(store().getValue("Root\\Other", "v"), RegistryValue::fromText("kept"));
    // Re-created, the key is empty.
    ASSERT_TRUE(store().createKey("Root\\A").ok());
    // The value "v" from before the delete must not come back with the key.
    EXPECT_TRUE(store().values("Root\\A").empty());
}

// Empty parts of a path are dropped, wherever they stand: at the start, doubled in the middle or
// at the end. All the spellings here lead to the same keys.
TEST_P(RegistryStoreTest, ToleratesDoubledAndTrailingBackslashes) {
    ASSERT_TRUE(store().setValue("HKEY_LOCAL_MACHINE\\\\SOFTWARE\\Lotus\\", "Path", RegistryValue::fromText("x")).ok());
    EXPECT_EQ(store().getValue("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus", "Path"), RegistryValue::fromText("x"));
    EXPECT_EQ(store().subKeys("HKEY_LOCAL_MACHINE\\SOFTWARE\\"), std::vector<std::string>{"Lotus"});
}

TEST_P(RegistryStoreTest, RootAndMissingThings) {
    // The empty path is the root, which exists even in a store nothing was written to.
    EXPECT_TRUE(store().keyExists(""));
    EXPECT_FALSE(store().keyExists("Nowhere"));
    EXPECT_FALSE(store().getValue("Nowhere", ""));
    EXPECT_TRUE(store().subKeys("Nowhere").empty());
    EXPECT_TRUE(store().values("Nowhere").empty());
    // Deleting what is not there succeeds.
    EXPECT_TRUE(store().deleteKey("Nowhere\\Deeper").ok());
    EXPECT_TRUE(store().deleteValue("Nowhere", "x").ok());
    // The root holds keys only.
    EXPECT_FALSE(store().setValue("\\", "x", RegistryValue::fromText("x")).ok());
    // The root can be neither created nor deleted, unlike a missing key, whose deletion succeeds.
    EXPECT_FALSE(store().createKey("").ok());
    EXPECT_FALSE(store().deleteKey("").ok());
    RegistryValue bad = RegistryValue::fromText("x");
    // The cast makes a type the store does not keep; such a value is refused, not stored.
    bad.type = static_cast<RegistryValueType>(2);
    EXPECT_FALSE(store().setValue("Key", "x", bad).ok());
}

// The printed name ends up in the test's name, so a failure shows which of the two stores it came
// from.
INSTANTIATE_TEST_SUITE_P(BothStores, RegistryStoreTest, ::testing::Values(StoreKind::Memory, StoreKind::File),
                         [](const auto &info) { return info.param == StoreKind::Memory ? "Memory" : "File"; });

// --- the text form -------------------------------------------------------------

TEST(RegistryText, ExportsTheDocumentedForm) {
    MemoryRegistryStore store;
    const std::string key = "HKEY_CURRENT_USER\\Software\\Quorvane Corp.";
    ASSERT_TRUE(store.setValue(key, "", RegistryValue::fromText("default")).ok());
    ASSERT_TRUE(store.setValue(key, "Count", RegistryValue::fromNumber(42)).ok());
    ASSERT_TRUE(store.setValue(key, "TZI", RegistryValue::fromBytes({0x00, 0x01, 0xff})).ok());
    ASSERT_TRUE(store.setValue(key, "Note", RegistryValue::fromText("two\nlines \"quoted\" c:\\x")).ok());
    ASSERT_TRUE(store.createKey("HKEY_CURRENT_USER\\Software\\100% [odd]").ok());
    // Parent keys get a section of their own even without values. In key names "%", "[" and "]"
    // are percent-encoded, as they would be mistaken for an escape or the end of the line. Values
    // are sorted, the default one first as "@", and a number takes eight hex digits: 42 is
    // 0000002a.
    const std::string expected = "QPREG 1\n"
                                 "\n[HKEY_CURRENT_USER]\n"
                                 "\n[HKEY_CURRENT_USER\\Software]\n"
                                 "\n[HKEY_CURRENT_USER\\Software\\100%25 %5bodd%5d]\n"
                                 "\n[HKEY_CURRENT_USER\\Software\\Quorvane Corp.]\n"
                                 "@=\"default\"\n"
                                 "\"Count\"=dword:0000002a\n"
                                 "\"Note\"=\"two\\nlines \\\"quoted\\\" c:\\\\x\"\n"
                                 "\"TZI\"=hex:00,01,ff\n";
    EXPECT_EQ(exportRegistryText(store), expected);
    // Exporting one key leaves out its parents. The expected text is the header plus the tail of
    // the full export from that key's section, and the path is matched without regard to case or
    // its trailing backslash.
    EXPECT_EQ(exportRegistryText(store, "hkey_current_user\\software\\quorvane corp.\\"),
              "QPREG 1\n" + expected.substr(expected.find("\n[HKEY_CURRENT_USER\\Software\\Quorvane")));
    // A missing key is no error: the export is the header alone.
    EXPECT_EQ(exportRegistryText(store, "HKEY_CURRENT_USER\\Missing"), "QPREG 1\n");
}

TEST(RegistryText, RoundTripKeepsEveryByte) {
    // Used as a name, a text and a byte value, this puts the NUL, line breaks, quote and backslash
    // through the escaping of each.
    std::string allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes += static_cast<char>(c);
    // The name holds "%5c" as three plain characters. Unless the export encodes the "%" itself,
    // the import would take them for an escaped backslash.
    const std::string oddKey = std::string("k\0e\x01y%5c ]\"[\xc3\xa4\xff", 13);
    MemoryRegistryStore original;
    ASSERT_TRUE(original.setValue("Root\\" + oddKey, allBytes, RegistryValue::fromText(allBytes)).ok());
    ASSERT_TRUE(original.setValue("Root\\" + oddKey, "=\"@", RegistryValue::fromText("Zürich \xe2\x82\xac")).ok());
    // A value really named "@" must stay apart from the default value, whose name is empty and
    // which the text form writes as a bare @.
    ASSERT_TRUE(original.setValue("Root", "@", RegistryValue::fromBytes(bytesOf(allBytes))).ok());
    ASSERT_TRUE(original.setValue("Root", "", RegistryValue::fromText("")).ok());
    // The blank at the end belongs to the name, so the import must not trim it.
    ASSERT_TRUE(original.createKey("Root\\Empty leaf ").ok());
    const std::string text = exportRegistryText(original);

    TempDir dir;
    FileRegistryStore copy(dir.file("registry.dat"));
    ASSERT_TRUE(importRegistryText(copy, text).ok());
    EXPECT_EQ(exportRegistryText(copy), text);
    // Equal texts alone would not show a byte the export loses both times, so the values are
    // compared as well.
    EXPECT_EQ(copy.getValue("Root\\" + oddKey, allBytes), RegistryValue::fromText(allBytes));
    EXPECT_EQ(copy.getValue("Root", "@"), RegistryValue::fromBytes(bytesOf(allBytes)));
    EXPECT_TRUE(copy.keyExists("Root\\Empty leaf "));
    // The file is the text form itself.
    EXPECT_EQ(readFile(dir.file("registry.dat")), text);
}

TEST(RegistryText, ImportMergesIntoWhatIsThere) {
    MemoryRegistryStore store;
    ASSERT_TRUE(store.setValue("Root\\Key", "Kept", RegistryValue::fromNumber(1)).ok());
    ASSERT_TRUE(store.setValue("Root\\Key", "Replaced", RegistryValue::fromNumber(1)).ok());
    // The text is loose wherever the reader allows it: a byte order mark, both kinds of line end,
    // comments with ";" and "#", indentation, blanks around "=", a doubled and a trailing
    // backslash, an upper-case type and a dword of one digit.
    const std::string text = "\xEF\xBB\xBFQPREG 1\r\n"
                             "; a comment\r\n"
                             "  # another\n"
                             "[root\\\\key\\]\n"
                             "  \"REPLACED\" = DWORD:2   \n"
                             "[Root\\New]\n"
                             "\"Bytes\"=hex:0a, 0B,ff\n"
                             "[Root\\New]\n"
                             "\"Bytes\"=hex:\n";
    // googletest evaluates the message only when the check fails, so the second import does not
    // run after a success.
    ASSERT_TRUE(importRegistryText(store, text).ok()) << importRegistryText(store, text).message();
    EXPECT_EQ(store.getValue("Root\\Key", "Kept"), RegistryValue::fromNumber(1));
    EXPECT_EQ(store.getValue("Root\\Key", "Replaced"), RegistryValue::fromNumber(2));
    // "Kept" sorts first, so index 1 is the replaced value. It keeps the name it was made with,
    // although the text spells it in capitals.
    EXPECT_EQ(store.values("Root\\Key")[1].first, "Replaced");
    // The same key comes twice in the text and the later section wins; "hex:" with nothing after
    // it is a value of no bytes.
    EXPECT_EQ(store.getValue("Root\\New", "Bytes"), RegistryValue::fromBytes({}));
}

// The message is compared whole, line number included, so rewording an error in the importer means
// changing its case here.
struct BadText {
    const char *name;
    std::string text;
    std::string message;
};

class RegistryTextErrors : public ::testing::TestWithParam<BadText> {};

TEST_P(RegistryTextErrors, NamesTheLineAndChangesNothing) {
    MemoryRegistryStore store;
    // The store starts with something in it, so a failed import that cleared or altered it would
    // show in the second export.
    ASSERT_TRUE(store.setValue("Root", "Before", RegistryValue::fromNumber(1)).ok());
    const std::string before = exportRegistryText(store);
    Status imported = importRegistryText(store, GetParam().text);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.message(), GetParam().message);
    EXPECT_EQ(exportRegistryText(store), before);
}

const std::string kHead = "QPREG 1\n[Root]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryTextErrors,
    ::testing::Values(
        BadText{"NoHeader", "[Root]\n", "line 1: not a registry text (the first line must be \"QPREG 1\")"},
        BadText{"NewerVersion", "\n\nQPREG 2\n",
                "line 3: format version \"2\" is not one this program reads (\"QPREG 1\")"},
        BadText{"ValueBeforeKey", "QPREG 1\n\"a\"=dword:1\n", "line 2: a value before the first [key] line"},
        BadText{"UnclosedKey", "QPREG 1\n[Root\n", "line 2: a key line must end with ']'"},
        BadText{"EmptyKeyPath", "QPREG 1\n[\\\\]\n", "line 2: empty key path"},
        BadText{"BadPercent", "QPREG 1\n[Ro%zzt]\n", "line 2: '%' in a key path must be followed by two hex digits"},
        BadText{"BackslashInName", "QPREG 1\n[Ro%5Ct]\n", "line 2: a key name cannot hold a backslash (\"%5c\")"},
        BadText{"BadHex", kHead + "\"a\"=hex:00,1,ff\n", "line 3: bad hex value: each byte is two hex digits"},
        BadText{"HexWithoutCommas", kHead + "\"a\"=hex:0001\n", "line 3: bad hex value: each byte is two hex digits"},
        BadText{"TrailingComma", kHead + "\"a\"=hex:00,\n", "line 3: bad hex value: each byte is two hex digits"},
        BadText{"LongDword", kHead + "\"a\"=dword:123456789\n", "line 3: a dword needs 1 to 8 hex digits"},
        BadText{"BadDword", kHead + "\"a\"=dword:12g\n", "line 3: bad hex digit in a dword"},
        BadText{"UnclosedText", kHead + "\"a\"=\"abc\n", "line 3: quoted text without its closing '\"'"},
        BadText{"UnknownEscape", kHead + "\"a\"=\"\\q\"\n", "line 3: unknown escape \"\\q\" in a quoted text"},
        BadText{"ShortByteEscape", kHead + "\"a\"=\"\\x4\"\n", "line 3: \"\\x\" must be followed by two hex digits"},
        BadText{"JunkAfterText", kHead + "\"a\"=\"x\" y\n", "line 3: unexpected text after the closing '\"'"},
        BadText{"NoEquals", kHead + "\"a\" \"x\"\n", "line 3: expected '=' after the value name"},
        BadText{"UnknownType", kHead + "@=hex(2):00\n",
                "line 3: a value must be \"text\", dword:HHHHHHHH or hex:HH,HH,... after '='"},
        BadText{"StrayLine", kHead + "a=b\n",
                "line 3: expected a [key] line, a value line (\"name\"=... or @=...) or a comment"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RegistryText, ParserSurvivesEveryTruncation) {
    MemoryRegistryStore store;
    // The percent sign, the control byte, the byte 0xff and the quote all need escaping, so some
    // of the cuts fall in the middle of an escape.
    ASSERT_TRUE(store.setValue("A\\B%", "n\x01", RegistryValue::fromText("t\xff\"")).ok());
    ASSERT_TRUE(store.setValue("A", "", RegistryValue::fromBytes({1, 2, 3})).ok());
    ASSERT_TRUE(store.setValue("A", "d", RegistryValue::fromNumber(99)).ok());
    const std::string text = exportRegistryText(store);
    // Every prefix either parses or fails with a line number; none crashes.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // A new store for each cut keeps one import from building on what another left.
        MemoryRegistryStore into;
        Status imported = importRegistryText(into, text.substr(0, cut));
        if (!imported.ok()) {
            // With a start position of 0, rfind can match at the beginning only, so this asks
            // whether the message starts with "line ".
            EXPECT_EQ(imported.message().rfind("line ", 0), 0u) << cut << ": " << imported.message();
        }
    }
}

// --- the file store across processes --------------------------------------------

TEST(FileRegistryStore, SurvivesARestartAndStaysPrivate) {
    // With no bits masked, the narrow modes checked below can come only from the store itself. The
    // qpreg processes inherit this mask.
    ScopedUmask umaskZero(0);
    TempDir dir;
    const std::string dataDir = dir.file("data/quorvane/"); // missing: made on the first write
    // Without --store the tool uses registry.dat in the folder this variable names.
    const std::map<std::string, std::string> env = {{"QP_DATA_DIR", dataDir}};
    const std::string key = "HKEY_CURRENT_USER\\Software\\Quorvane Corp.\\Refresh";

    // One process writes through the default store in the data folder...
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{qpreg(), "set", key, "Token", "--text", "secret\nline"},
                                               {qpreg(), "set", key, "", "--number", "0x2A"},
                                               {qpreg(), "set", key, "TZI", "--hex", "00,01 ff"}}) {
        // Each command is a process of its own, so the value it sets must survive in the file
        // until the next one loads it.
        qp::test::CommandResult result = runCommand(args, "", env);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }

    // ...and others read it.
    const std::string path = dataDir + "registry.dat";
    FileRegistryStore store(path);
    // This store lives in the test's process and has written nothing yet, so all it finds comes
    // from the file.
    EXPECT_EQ(store.getValue(key, "token"), RegistryValue::fromText("secret\nline"));
    // The tool took "0x2A" as hexadecimal, 2 * 16 + 10 = 42.
    EXPECT_EQ(store.getValue(key, ""), RegistryValue::fromNumber(42));
    EXPECT_EQ(store.getValue(key, "TZI"), RegistryValue::fromBytes({0, 1, 0xff}));

    qp::test::CommandResult get = runCommand({qpreg(), "get", "--store", path, key, "TOKEN"});
    EXPECT_EQ(get.exitCode, 0) << get.errors;
    // The tool ends its output with a line break; the one in the middle belongs to the value.
    EXPECT_EQ(get.output, "secret\nline\n");
    get = runCommand({qpreg(), "get", key, "TZI"}, "", env);
    // The bytes went in as "00,01 ff", with a comma and a blank between them, and are printed with
    // commas only.
    EXPECT_EQ(get.output, "00,01,ff\n");
    qp::test::CommandResult exported = runCommand({qpreg(), "export", "--store", path});
    EXPECT_EQ(exported.exitCode, 0) << exported.errors;
    EXPECT_EQ(exported.output, exportRegistryText(store));

    // The store and its lock file are for the owner alone, and so is the folder made for them.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path + ".lock"), 0600u);
    EXPECT_EQ(modeOf(dataDir), 0700u);
    // Each atomic write renamed its temporary file away.
    EXPECT_EQ(listFolder(dataDir), (std::vector<std::string>{"registry.dat", "registry.dat.lock"}));

    // A store made readable by others is tightened by the next write.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(store.setValue(key, "Token", RegistryValue::fromText("other")).ok());
    EXPECT_EQ(modeOf(path), 0600u);

    // Deleting through the tool.
    ASSERT_EQ(runCommand({qpreg(), "delete", "--store", path, key, "TZI"}).exitCode, 0);
    EXPECT_FALSE(store.getValue(key, "TZI"));
    ASSERT_EQ(runCommand({qpreg(), "delete", "--store", path, "HKEY_CURRENT_USER\\Software"}).exitCode, 0);
    EXPECT_EQ(store.subKeys("HKEY_CURRENT_USER"), std::vector<std::string>{});
}

TEST(FileRegistryStore, ConcurrentWritersLoseNothing) {
    TempDir dir;
    const std::string path = dir.file("registry.dat");
    constexpr int kWriters = 4, kValuesEach = 25;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        // Processes share no memory, so only the lock on disk can keep the writers apart.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child counts its failures and hands them over as its exit code, because a check that
        // failed here would never reach the parent's results. It leaves by _exit, so it neither
        // runs the rest of the test nor removes the temporary folder the others still use.
        if (pid == 0) {
            FileRegistryStore store(path);
            int failures = 0;
            for (int i = 0; i < kValuesEach; ++i)
                failures += !store
                                 .setValue("Root\\Writer" + std::to_string(writer), "v" + std::to_string(i),
                                           RegistryValue::fromNumber(static_cast<std::uint32_t>(i)))
                                 .ok();
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A writer ended by a signal has no exit code of its own, so a normal exit is asked for
        // first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FileRegistryStore store(path);
    // Each writer has a key to itself with 25 names. If two writers loaded the same state and both
    // saved, the later one would wipe out the other's value and a count would fall short.
    for (int writer = 0; writer < kWriters; ++writer)
        EXPECT_EQ(store.values("Root\\Writer" + std::to_string(writer)).size(), static_cast<std::size_t>(kValuesEach))
            << "writer " << writer;
    // 100 writes leave the store and its lock file, and no temporary file.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"registry.dat", "registry.dat.lock"}));
}

TEST(FileRegistryStore, RefusesToChangeADamagedStore) {
    TempDir dir;
    const std::string path = dir.file("registry.dat");
    const std::string damaged = "QPREG 1\n[Root]\n\"TZI\"=hex:00,0\n";
    writeFile(path, damaged);
    std::vector<std::string> logged;
    setLogSink([&](std::string_view line) { logged.emplace_back(line); });

    FileRegistryStore store(path);
    // A store read as empty and then saved with the new value would destroy everything the damaged
    // file still holds, so the write has to fail.
    Status set = store.setValue("Root", "New", RegistryValue::fromNumber(1));
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.message(), "registry store " + path +
                                 ": line 3: bad hex value: each byte is two hex digits; the store is damaged "
                                 "and is left as it is (repair or remove it)");
    // Deleting and importing change the store as well, and are refused for the same reason.
    EXPECT_FALSE(store.deleteKey("Root").ok());
    EXPECT_FALSE(importRegistryText(store, "QPREG 1\n[Other]\n").ok());

    // Reads see nothing and say why, once.
    EXPECT_FALSE(store.keyExists("Root"));
    EXPECT_TRUE(store.subKeys("").empty());
    // The sink refers to the local vector, so it is taken out before the next ASSERT can end the
    // test.
    setLogSink({});
    // Three refused writes and two reads leave one line: the writes report through their status,
    // and the second read does not repeat the first one's message.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "registry store " + path + ": line 3: bad hex value: each byte is two hex digits; reading it as empty");

    // The tool goes through the same refusal and exits with 1, a failure of the work, not with the
    // 2 of a usage error.
    qp::test::CommandResult tool = runCommand({qpreg(), "set", "--store", path, "Root", "x", "--text", "y"});
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_NE(tool.errors.find("line 3: bad hex value"), std::string::npos) << tool.errors;

    EXPECT_EQ(readFile(path), damaged);
    // The lock file is there although no write went through, and no temporary file is left behind.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"registry.dat", "registry.dat.lock"}));
}

TEST(Qpreg, ImportsFromStandardInputAndReportsFaults) {
    TempDir dir;
    const std::string path = dir.file("registry.dat");
    // Without a file name, import reads standard input; "-" further down means the same.
    qp::test::CommandResult result = runCommand({qpreg(), "import", "--store", path}, "QPREG 1\n[A\\B]\n\"n\"=\"v\"\n");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(FileRegistryStore(path).getValue("A\\B", "n"), RegistryValue::fromText("v"));

    result = runCommand({qpreg(), "import", "--store", path, "-"}, "QPREG 1\n[A]\n\"n\"=bad\n");
    EXPECT_EQ(result.exitCode, 1);
    // Text from standard input has no path, so the message names the source in words and then
    // gives the line.
    EXPECT_EQ(result.errors,
              "qpreg: standard input: line 3: a value must be \"text\", dword:HHHHHHHH or hex:HH,HH,... after '='\n");

    // A missing value is a failure with exit code 1, so scripts can tell it from an empty one.
    result = runCommand({qpreg(), "get", "--store", path, "A\\B", "missing"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "qpreg: no value \"missing\" in key A\\B\n");

    // A text file that cannot be read: its path and the reason.
    result = runCommand({qpreg(), "import", "--store", path, dir.file("missing.txt")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "qpreg: cannot open " + dir.file("missing.txt") + ": No such file or directory\n");
    // Opening a folder for reading works and only the read fails, so this reaches the other of the
    // two messages.
    result = runCommand({qpreg(), "import", "--store", path, dir.path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "qpreg: cannot read " + dir.path() + ": Is a directory\n");
}

TEST(Qpreg, UsageErrorsExitWithTwo) {
    // In order: no command, an unknown one, a value left out, a number one above the 32-bit limit
    // (4294967295), half a hex byte, two values at once, no value name, --store without its path,
    // and an option export does not take.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"set", "Key", "Name"},
        {"set", "Key", "Name", "--number", "4294967296"},
        {"set", "Key", "Name", "--hex", "0"},
        {"set", "Key", "Name", "--text", "a", "--number", "1"},
        {"get", "Key"},
        {"export", "--store"},
        {"export", "--text", "x"},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv = {qpreg()};
        argv.insert(argv.end(), args.begin(), args.end());
        qp::test::CommandResult result = runCommand(argv);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(args) << result.errors;
        // Only the start of the usage text is looked for, so its details can change without
        // breaking the test.
        EXPECT_NE(result.errors.find("usage: qpreg"), std::string::npos);
    }
}

} // namespace
} // namespace qp::platform
