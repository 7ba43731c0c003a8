// The client checks of the Notes, Outlook and GroupWise rows, reading a
// registry store that the tests seed, and the PATH value UpdateRegPath
// writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/job/engine_job.h"
#include "engine/loader/client_checks.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/environment.h"

namespace qp::engine {
namespace {

using platform::RegistryValue;

// Prefix for the keys given to seed(), which are written without their root. Tests that call the
// store directly have to add it themselves.
constexpr const char *kMachine = "HKEY_LOCAL_MACHINE\\";

// The first 20 bytes of an ELF header: class, byte order, machine.
std::string elfHeader(int elfClass, int machine) {
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    std::string header = "\x7F"
                         "ELF";
    // In the ELF format class 1 means 32-bit and class 2 means 64-bit; the byte after it, 1, means
    // that multi-byte fields are stored low byte first.
    header += static_cast<char>(elfClass);
    header += '\x01';
    // Twelve zeros fill offsets 6 to 17, which puts the machine number at offset 18, where the ELF
    // format has it.
    header += std::string(12, '\0');
    header += static_cast<char>(machine);
    header += '\0';
    // The extra zeros bring the file to 60 bytes, so a reader that asks for more than the first 20
    // bytes still gets data.
    return header + std::string(40, '\0');
}

class ClientChecksTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Log lines are compared as whole plain strings, so the HTML form of the log is switched
        // off.
        currentJob().log.settings.html = false;
        table_ = builtInSystemTable();
    }

public:
    // Public because the Outlook cases call it from lambdas through a reference to the base
    // fixture, where a protected member could not be reached. The value goes under
    // HKEY_LOCAL_MACHINE, and a failed assertion here ends only this helper, not the calling test.
    void seed(const std::string &key, const std::string &name, const std::string &value) {
        ASSERT_TRUE(registry_.setValue(kMachine + key, name, RegistryValue::fromText(value)).ok());
    }

protected:
    // Built anew for each call from the current job, so a test must set its switches and globals
    // before it calls this.
    ClientCheckContext context() {
        return ClientCheckContext{currentJob().switches, currentJob().globals, registry_, versions_};
    }
    // The whole line must match, but its position does not matter. A test that loops over cases
    // may therefore also find a line logged by an earlier case.
    bool logged(const std::string &line) {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    platform::MemoryRegistryStore registry_;
    platform::FixedFileVersions versions_;
    SystemTable table_;
};

struct NotesCase {
    const char *name;
    const char *key;    // where the Notes folder is registered ("" none)
    const char *header; // "x64", "x86" or "" for no library file
    bool notes4;
    // 0 lets the client pass and 1 rejects it; the PATH and error-line checks in the test are both
    // derived from this value.
    int result;
    // The plug-in name expected in the Notes row afterwards. The row is checked on failures too,
    // where it keeps its built-in QPNT6.
    const char *row5;
};

void PrintTo(const NotesCase &c, std::ostream *os) { *os << c.name; }

class NotesCheckTest : public ClientChecksTest, public ::testing::WithParamInterface<NotesCase> {};

// Builds a Notes installation from a registry value and a fake library header, then checks the
// result, the table row, the log and PATH together. No real client is needed, since the header
// alone tells 32-bit from 64-bit.
TEST_P(NotesCheckTest, RequiresA64BitClient) {
    const NotesCase &c = GetParam();
    // A passing check changes the PATH of the whole process, so the variable is set for this scope
    // to a known start value.
    qp::test::ScopedEnv path("PATH", "/usr/bin");
    std::string folder = dir_.path() + "notes";
    std::filesystem::create_directories(folder);
    if (*c.key)
        seed(c.key, "Path", folder);
    // Machine 62 is x86-64 in the ELF format and machine 3 is 32-bit x86; any other header text
    // creates no library at all.
    if (std::string(c.header) == "x64")
        qp::test::writeFile(folder + "/libnotes.so", elfHeader(2, 62));
    else if (std::string(c.header) == "x86")
        qp::test::writeFile(folder + "/libnotes.so", elfHeader(1, 3));
    currentJob().switches.notes4 = c.notes4;

    EXPECT_EQ(checkNotesVersion(table_, context()), c.result);
    EXPECT_EQ(table_[kNotesRow], c.row5);
    EXPECT_TRUE(logged("Notes location: " + std::string(*c.key ? folder : "")));
    // The line is due whenever no library can be found: none was written, or no folder is
    // registered. In the second case the bare file name is logged, without a folder before it.
    EXPECT_EQ(logged("QP Info: cannot locate " + (*c.key ? folder + "/" : std::string()) + "libnotes.so"),
              !*c.header || !*c.key);
    // This message accompanies each failed check, so it is also expected for NoClient and
    // LibraryMissing, not just for a 32-bit library.
    EXPECT_EQ(logged("QP Error: Notes 32 bit client is detected. This version of QPC requires Notes 64 bit. "
                     "Contact Quorvane for the 32 bit version."),
              c.result == 1);
    // The Notes folder is appended at the end of PATH, and only after a pass; a rejected client
    // leaves the variable as it was.
    EXPECT_EQ(platform::environmentVariable("PATH").value_or(""), c.result == 0 ? "/usr/bin:" + folder : "/usr/bin");
}

// Version 5 selects QPNTS by itself, while version 4 does so only with the notes4 switch and
// otherwise keeps QPNT6.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesCheckTest,
    ::testing::Values(NotesCase{"NoClient", "", "", false, 1, "QPNT6"},
                      NotesCase{"Client64", "SOFTWARE\\Lotus\\Notes\\9.0", "x64", false, 0, "QPNT6"},
                      NotesCase{"Client32", "SOFTWARE\\Lotus\\Notes\\9.0", "x86", false, 1, "QPNT6"},
                      NotesCase{"LibraryMissing", "SOFTWARE\\Lotus\\Notes\\9.0", "", false, 1, "QPNT6"},
                      NotesCase{"Notes5", "SOFTWARE\\Lotus\\Notes\\5.0", "x64", false, 0, "QPNTS"},
                      NotesCase{"Notes4WithSwitch", "SOFTWARE\\Lotus\\Notes\\4.0", "x64", true, 0, "QPNTS"},
                      NotesCase{"Notes4WithoutSwitch", "SOFTWARE\\Lotus\\Notes\\4.0", "x64", false, 0, "QPNT6"}),
    [](const auto &info) { return std::string(info.param.name); });

// The registered folder and the PATH entry differ only in the case of one letter. They count as
// the same folder, so nothing is appended and the entry keeps its spelling.
TEST_F(ClientChecksTest, NotesFolderAlreadyOnPathStaysOnce) {
    std::string folder = dir_.path() + "Notes";
    qp::test::ScopedEnv path("PATH", "/usr/bin:" + dir_.path() + "notes");
    std::filesystem::create_directories(folder);
    seed("SOFTWARE\\Lotus\\Notes\\9.0", "Path", folder);
    qp::test::writeFile(folder + "/libnotes.so", elfHeader(2, 62));
    EXPECT_EQ(checkNotesVersion(table_, context()), 0);
    EXPECT_EQ(platform::environmentVariable("PATH").value_or(""), "/usr/bin:" + dir_.path() + "notes");
}

TEST_F(ClientChecksTest, OutlookBitness) {
    struct Case {
        const char *name;
        std::function<void(ClientChecksTest &)> setup;
        bool passes;
        const char *row6;
    };
    // A missing Outlook passes, and only a registered 32-bit one fails. Vault mode passes even
    // with "x86" registered, because the row then changes to QPNET.
    const Case cases[] = {
        {"no Outlook", [](ClientChecksTest &) {}, true, "QPEXH"},
        {"64-bit", [](ClientChecksTest &t) { t.seed("SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness", "x64"); },
         true, "QPEXH"},
        {"32-bit", [](ClientChecksTest &t) { t.seed("SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness", "x86"); },
         false, "QPEXH"},
        {"oldest found first",
         [](ClientChecksTest &t) {
             // Both versions are registered with opposite answers. The pass shows that 14.0 is
             // consulted before 16.0 and settles the matter.
             t.seed("SOFTWARE\\Microsoft\\Office\\14.0\\Outlook", "Bitness", "x64");
             t.seed("SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness", "x86");
         },
         true, "QPEXH"},
        {"Vault mode",
         [](ClientChecksTest &t) {
             currentJob().globals.vaultMode = 1;
             t.seed("SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness", "x86");
         },
         true, "QPNET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the registry, vault mode and table are put back before
        // each setup. The delete's result is dropped on purpose, as on the first round there may
        // be nothing to delete.
        registry_.deleteKey("HKEY_LOCAL_MACHINE").ok();
        currentJob().globals.vaultMode = 0;
        table_ = builtInSystemTable();
        c.setup(*this);
        EXPECT_EQ(checkOutlookBitness(table_, context()), c.passes);
        EXPECT_EQ(table_[kOutlookRow], c.row6);
    }
    // Looked for once after the loop, since the 32-bit case is the only one in the list that
    // fails.
    EXPECT_TRUE(logged("QP Error: this version of QPC requires 64 bit Outlook"));
}

TEST_F(ClientChecksTest, GroupWiseChoice) {
    const std::string server = "HKEY_CLASSES_ROOT\\CLSID\\{11A1CCE0-D6EE-11CE-AFA5-00608C79BC42}\\LocalServer32";
    const std::string second =
        "HKEY_CLASSES_ROOT\\CLSID\\GWDataTransferObject\\{11A1CCE0-D6EE-11CE-AFA5-00608C79BC42}\\LocalServer32";
    struct Case {
        const char *name;
        const char *switchName; // "", "gw6", "gw5", "gw8"
        std::string key;        // where the object server is registered ("" none)
        const char *version;    // "" none
        const char *row8;
        const char *line; // a line that must be logged ("" none)
    };
    // A switch decides before anything is detected: gw6 gives QPGW6 although version 18 is
    // registered. Without a switch, version 7 leads to QPGW6, while version 18, version 5.5 and an
    // unknown version all end at QPGW8.
    const Case cases[] = {
        {"GW6 switch", "gw6", server, "18.0", "QPGW6", ""},
        {"GW5 switch", "gw5", "", "", "QPGWO", ""},
        {"GW8 switch", "gw8", "", "", "QPGW8", ""},
        {"no registration", "", "", "", "QPGW8", "GW Exe: "},
        {"no version", "", server, "", "QPGW8", "GW Exe: /opt/gw/gwdto"},
        {"version 7", "", server, "7.0.3", "QPGW6", "Loading GW 6 DLL"},
        {"version 18 at the second key", "", second, "18.4.1", "QPGW8", "Loading GW 8 DLL"},
        {"version 5", "", server, "5.5", "QPGW8", "GW FileVersion=5.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        registry_.deleteKey("HKEY_CLASSES_ROOT").ok();
        // A fresh object drops the version set by an earlier case; otherwise the "no version" case
        // could still find one for the same path.
        versions_ = platform::FixedFileVersions();
        currentJob().switches.gw6 = std::string(c.switchName) == "gw6";
        currentJob().switches.gw5 = std::string(c.switchName) == "gw5";
        currentJob().switches.gw8 = std::string(c.switchName) == "gw8";
        table_ = builtInSystemTable();
        if (!c.key.empty()) {
            // The empty name addresses the key's default value, which holds the path of the object
            // server. The version is then set for that same path, so the two strings must stay
            // equal.
            ASSERT_TRUE(registry_.setValue(c.key, "", RegistryValue::fromText("/opt/gw/gwdto")).ok());
        }
        if (*c.version)
            versions_.set("/opt/gw/gwdto", c.version);
        selectGroupWiseConnector(table_, context());
        EXPECT_EQ(table_[kGroupWiseRow], c.row8);
        if (*c.line) {
            EXPECT_TRUE(logged(c.line));
        }
    }
}

// Covers the three ways of joining: no value gives the folders without a leading colon, a plain
// value gets one colon, and a value that already ends in a colon gets no second one.
TEST_F(ClientChecksTest, UpdateRegPathAppendsTheNotesFolders) {
    const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    const std::string folders = "/Program Files/Notes:/Program Files/Lotus/Notes:/Lotus/Notes:/Notes";
    struct Case {
        const char *before; // nullptr: no value
        std::string after;
    };
    for (const Case &c :
         {Case{nullptr, folders}, Case{"/usr/bin", "/usr/bin:" + folders}, Case{"/usr/bin:", "/usr/bin:" + folders}}) {
        registry_.deleteKey(kMachine + key).ok();
        if (c.before) {
            // The value is seeded as "PATH" but read back as "Path", so the test also relies on
            // value names being matched without regard to case.
            seed(key, "PATH", c.before);
        }
        EXPECT_EQ(updateRegistryPath(registry_), 1);
        EXPECT_EQ(registry_.getValue(kMachine + key, "Path"), RegistryValue::fromText(c.after));
    }
}

} // namespace
} // namespace qp::engine
