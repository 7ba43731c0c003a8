// mapisim import-msg: every real .msg fixture (Unicode and 8-bit, embedded
// two deep, S/MIME, RTF and HTML bodies, contacts, appointments, tasks,
// notes) imports, and the dumped message gives the subject, class, sender,
// recipients, body lengths, attachment names and SHA-1 and named
// properties that olefile reads from the file itself; a file that cannot be
// read is named and the next one taken. export-msg writes each imported
// message back as a .msg file that olefile reads alike, whose id-to-name
// streams are where Outlook puts them, that imports again as the
// original did, with the message-file class on its root, that olecfinfo
// reads and that msgconvert turns into the same .eml as the original (and,
// for the mvz pairs, as the pair's .eml); a failed export leaves no file.
// An OLE attachment's object storage (in a file made here, since no
// fixture holds one) is kept whole through an import and an export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/base64_text.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_support.h"

namespace {

using qp::test::runCommand;

std::string tool() { return qp::test::binDir() + "/mapisim"; }

std::vector<std::string> fixtureMessages() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(qp::test::fixturesDir() + "/msg"))
        if (entry.is_regular_file() && entry.path().extension() == ".msg")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class MsgImport : public ::testing::Test {
protected:
    qp::test::TempDir dir_;
    std::string store_ = dir_.file("store.mst");
};

TEST_F(MsgImport, EveryFixtureImportsAsOlefileReadsIt) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files = fixtureMessages();
    ASSERT_GE(files.size(), 30u);
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    std::vector<std::string> import = {tool(), "import-msg", store_, "Inbox^From files"};
    import.insert(import.end(), files.begin(), files.end());
    auto imported = runCommand(import);
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    EXPECT_EQ(imported.errors, "");
    auto dump = runCommand({tool(), "dump", store_, "--json"});
    ASSERT_EQ(dump.exitCode, 0) << dump.errors;
    std::string dumped = dir_.file("dump.json");
    qp::test::writeFile(dumped, dump.output);
    std::vector<std::string> compare = {qp::test::python3(),
                                        qp::test::sourceDir() + "/platform/mapi/tests/compare_msg_import.py", dumped,
                                        "Inbox^From files"};
    compare.insert(compare.end(), files.begin(), files.end());
    auto same = runCommand(compare);
    EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
    EXPECT_NE(same.output.find(std::to_string(files.size()) + " files compared, 0 differences"), std::string::npos)
        << same.output;
}

TEST_F(MsgImport, ExportedFilesReadAsTheImportedMessages) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files = fixtureMessages();
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    std::vector<std::string> import = {tool(), "import-msg", store_, "Inbox"};
    import.insert(import.end(), files.begin(), files.end());
    ASSERT_EQ(runCommand(import).exitCode, 0);
    std::vector<std::string> exported;
    for (std::size_t i = 0; i < files.size(); ++i) {
        exported.push_back(dir_.file("out" + std::to_string(i + 1) + ".msg"));
        auto run = runCommand({tool(), "export-msg", store_, "Inbox", std::to_string(i + 1), exported.back()});
        ASSERT_EQ(run.exitCode, 0) << files[i] << ": " << run.errors;
    }
    std::string script = qp::test::sourceDir() + "/platform/mapi/tests/compare_msg_import.py";
    // The exported files against the store they came from.
    auto dump = runCommand({tool(), "dump", store_, "--json"});
    ASSERT_EQ(dump.exitCode, 0) << dump.errors;
    std::string dumped = dir_.file("dump.json");
    qp::test::writeFile(dumped, dump.output);
    std::vector<std::string> compare = {qp::test::python3(), script, dumped, "Inbox"};
    compare.insert(compare.end(), exported.begin(), exported.end());
    auto same = runCommand(compare);
    EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
    // The exported files imported again against the original files.
    std::string again = dir_.file("again.mst");
    ASSERT_EQ(runCommand({tool(), "create", again}).exitCode, 0);
    std::vector<std::string> reimport = {tool(), "import-msg", again, "Inbox"};
    reimport.insert(reimport.end(), exported.begin(), exported.end());
    auto reimported = runCommand(reimport);
    ASSERT_EQ(reimported.exitCode, 0) << reimported.errors;
    auto dumpAgain = runCommand({tool(), "dump", again, "--json"});
    ASSERT_EQ(dumpAgain.exitCode, 0) << dumpAgain.errors;
    qp::test::writeFile(dumped, dumpAgain.output);
    compare = {qp::test::python3(), script, dumped, "Inbox"};
    compare.insert(compare.end(), files.begin(), files.end());
    same = runCommand(compare);
    EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
    EXPECT_NE(same.output.find(std::to_string(files.size()) + " files compared, 0 differences"), std::string::npos)
        << same.output;
    // The id-to-name streams hold every named property where Outlook's own
    // files have them (the script holds for the fixtures as well).
    for (const auto *set : {&files, &exported}) {
        std::vector<std::string> names = {qp::test::python3(),
                                          qp::test::sourceDir() + "/platform/mapi/tests/check_name_streams.py"};
        names.insert(names.end(), set->begin(), set->end());
        auto checked = runCommand(names);
        EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    }
    auto clsid = runCommand({qp::test::python3(), "-c",
                             "import olefile,sys\nprint(olefile.OleFileIO(sys.argv[1]).root.clsid)", exported[0]});
    EXPECT_EQ(clsid.output, "00020D0B-0000-0000-C000-000000000046\n") << clsid.errors;
    // msgconvert's .eml of each export equals its .eml of the original (and,
    // for the mvz pairs, the pair's own .eml) by Python's email; olecfinfo
    // (which does not show the class) reads every export whole.
    std::vector<std::string> pairs = {
        qp::test::python3(), qp::test::sourceDir() + "/platform/mapi/tests/compare_msgconvert.py", dir_.path()};
    for (std::size_t i = 0; i < files.size(); ++i) {
        pairs.push_back(files[i]);
        pairs.push_back(exported[i]);
        auto info = runCommand({"olecfinfo", exported[i]});
        EXPECT_EQ(info.exitCode, 0) << exported[i] << ": " << info.errors;
        EXPECT_NE(info.output.find("  __properties_version1.0 ("), std::string::npos) << info.output;
    }
    auto converted = runCommand(pairs);
    EXPECT_EQ(converted.exitCode, 0) << converted.output << converted.errors;
    EXPECT_NE(converted.output.find(std::to_string(files.size()) + " files compared, 0 differences"), std::string::npos)
        << converted.output;
    // A message the folder lacks: named, exit 1, no file.
    std::string none = dir_.file("none.msg");
    auto missing = runCommand({tool(), "export-msg", store_, "Inbox", "999", none});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.errors.find("mapisim: " + none + ": "), std::string::npos) << missing.errors;
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(MsgImport, TextDumpShowsAnEmbeddedMessageTwoDeep) {
    QP_REQUIRE_FIXTURES();
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    auto imported =
        runCommand({tool(), "import-msg", store_, "Inbox", qp::test::fixturesDir() + "/msg/mixed/msgInMsgInMsg.msg"});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    auto dump = runCommand({tool(), "dump", store_});
    ASSERT_EQ(dump.exitCode, 0) << dump.errors;
    const std::string &text = dump.output;
    std::size_t outer = text.find("0x0037001F \"I have sub attachments!\"");
    std::size_t middle = text.find("0x0037001F \"I have attachments!\"");
    std::size_t inner = text.find("0x0037001F \"Microsoft Outlook ");
    ASSERT_NE(outer, std::string::npos) << text;
    ASSERT_NE(middle, std::string::npos) << text;
    ASSERT_NE(inner, std::string::npos) << text;
    EXPECT_LT(outer, middle);
    EXPECT_LT(middle, inner);
    EXPECT_NE(text.find("sha1 3972e5b3957ad562609a7ecb07748f57511e74da"), std::string::npos); // green.png
}

// Little-endian pieces of a property stream.
std::string uint32Bytes(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

std::string entry(std::uint32_t tag, std::uint32_t low, std::uint32_t high = 0) {
    return uint32Bytes(tag) + uint32Bytes(6) + uint32Bytes(low) + uint32Bytes(high);
}

std::string utf16(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out + std::string(2, '\0');
}

// One OLE object of a test message: its streams (path below the object
// storage, bytes) and storage classes (path, CLSID; "" the object's own).
struct OleObjectCase {
    const char *label;
    std::vector<std::pair<std::string, std::string>> streams;
    std::vector<std::pair<std::string, std::string>> classes;
    bool msgconvert; // msgconvert cannot write a nested storage without
                     // times (OLE::Storage_Lite), the original's as well
};

TEST_F(MsgImport, AnOleObjectsStorageIsKeptWhole) {
    std::string contents;
    for (int i = 0; i < 5000; ++i)
        contents.push_back(char((i * 7) & 0xFF)); // past the 4,096-byte mini-stream limit
    const std::vector<OleObjectCase> cases = {
        {"flat",
         {{"\001Ole", std::string("\x01\x00\x00\x02", 4) + std::string(16, '\0')},
          {"\001CompObj", "\x01\xfe\x00\x00 a drawing's class name and format"},
          {"CONTENTS", contents},
          {"Empty", ""}},
         {{"", "{00020C01-0000-0000-C000-000000000046}"}},
         true},
        {"nested",
         {{"\001Ole", std::string("\x01\x00\x00\x02", 4) + std::string(16, '\0')},
          {"CONTENTS", contents},
          {"ObjectPool/_1234/\003EPRINT", "a nested object's picture"},
          {"ObjectPool/_1234/Deeper/Last", "three storages down"}},
         {{"", "{00020C01-0000-0000-C000-000000000046}"},
          {"ObjectPool/_1234", "{0003000A-0000-0000-C000-000000000046}"}},
         false},
    };
    const std::string attach = "__attach_version1.0_#00000000";
    const std::string object = attach + "/__substg1.0_3701000D";
    const std::string subject = utf16("With an embedded drawing"), name = utf16("Drawing");
    const std::string compare = qp::test::sourceDir() + "/platform/mapi/tests/compare_ole_object.py";
    for (const OleObjectCase &row : cases) {
        SCOPED_TRACE(row.label);
        const std::string base = dir_.file(row.label);
        // The message, written by cfbtool: one OLE attachment whose object
        // is a storage.
        std::vector<std::pair<std::string, std::string>> streams = {
            {"__properties_version1.0", std::string(8, '\0') + uint32Bytes(0) + uint32Bytes(1) + uint32Bytes(0) +
                                            uint32Bytes(1) + std::string(8, '\0') + entry(0x001A001F, 2 * 8 + 2) +
                                            entry(0x0037001F, unsigned(subject.size()))},
            {"__substg1.0_001A001F", utf16("IPM.Note")},
            {"__substg1.0_0037001F", subject},
            {attach + "/__properties_version1.0", std::string(8, '\0') + entry(0x37050003, 6) +
                                                      entry(0x3001001F, unsigned(name.size())) +
                                                      entry(0x3701000D, 0xFFFFFFFF)},
            {attach + "/__substg1.0_3001001F", name},
        };
        for (const auto &[path, bytes] : row.streams)
            streams.emplace_back(object + "/" + path, bytes);
        std::vector<std::string> make = {qp::test::binDir() + "/cfbtool", "create", base + ".msg"};
        for (const auto &[path, clsid] : row.classes) {
            make.push_back("--class");
            make.push_back(object + (path.empty() ? "" : "/" + path) + "=" + clsid);
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            std::string data = base + ".stream" + std::to_string(i);
            qp::test::writeFile(data, streams[i].second);
            make.push_back("--stream");
            make.push_back(streams[i].first + "=" + data);
        }
        auto made = runCommand(make);
        ASSERT_EQ(made.exitCode, 0) << made.errors;

        // Imported and exported again: nothing left out on the way.
        const std::string store = base + ".mst", out = base + "-out.msg";
        ASSERT_EQ(runCommand({tool(), "create", store}).exitCode, 0);
        auto imported = runCommand({tool(), "import-msg", store, "Inbox", base + ".msg"});
        ASSERT_EQ(imported.exitCode, 0) << imported.errors;
        EXPECT_EQ(imported.errors, "");
        auto exported = runCommand({tool(), "export-msg", store, "Inbox", "1", out});
        ASSERT_EQ(exported.exitCode, 0) << exported.errors;
        EXPECT_EQ(exported.errors, "");
        auto dump = runCommand({tool(), "dump", store, "--json"});
        ASSERT_EQ(dump.exitCode, 0) << dump.errors;
        qp::test::writeFile(base + ".json", dump.output);
        // olefile: the object's streams byte-equal, its storages and
        // classes alike, in the export and in the store's image.
        auto same = runCommand({qp::test::python3(), compare, base + ".msg", out, base + ".json"});
        EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
        EXPECT_NE(same.output.find("object alike"), std::string::npos) << same.output;
        // olecfinfo reads the export whole, the object a storage in it.
        auto info = runCommand({"olecfinfo", out});
        EXPECT_EQ(info.exitCode, 0) << info.errors;
        EXPECT_NE(info.output.find("__substg1.0_3701000D"), std::string::npos) << info.output;
        // msgconvert gives the export's object as the same attachment
        // bytes as the original's.
        if (row.msgconvert) {
            auto converted =
                runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/mapi/tests/compare_msgconvert.py",
                            dir_.path(), base + ".msg", out});
            EXPECT_EQ(converted.exitCode, 0) << converted.output << converted.errors;
            EXPECT_NE(converted.output.find("1 files compared, 0 differences"), std::string::npos) << converted.output;
        }
        // The export imports again with the same object.
        const std::string again = base + "-again.mst";
        ASSERT_EQ(runCommand({tool(), "create", again}).exitCode, 0);
        auto reimported = runCommand({tool(), "import-msg", again, "Inbox", out});
        ASSERT_EQ(reimported.exitCode, 0) << reimported.errors;
        auto dumpAgain = runCommand({tool(), "dump", again, "--json"});
        ASSERT_EQ(dumpAgain.exitCode, 0) << dumpAgain.errors;
        qp::test::writeFile(base + "-again.json", dumpAgain.output);
        same = runCommand({qp::test::python3(), compare, base + ".msg", out, base + "-again.json"});
        EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
    }
}

TEST_F(MsgImport, OleBytesThatAreNoWholeCompoundFileAreExportedAsTheirStream) {
    // Two OLE attachments: bytes with a compound file's signature and
    // nothing readable after it (a warning, then the bytes as a stream),
    // and bytes without it (the stream, no warning). Nothing is lost.
    const std::string damaged = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'x');
    const std::string plain = "not a compound file";
    qp::test::writeFile(dir_.file("store.json"),
                        R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x0037001F": "objects"},
                            "attachments": [{"props": {"0x37050003": 6}, "data": ")" +
                            qp::test::toBase64(damaged) + R"("}, {"props": {"0x37050003": 6}, "data": ")" +
                            qp::test::toBase64(plain) + R"("}]}]}]})");
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    auto loaded = runCommand({tool(), "load", store_, dir_.file("store.json")});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors;
    const std::string out = dir_.file("out.msg");
    auto exported = runCommand({tool(), "export-msg", store_, "Inbox", "1", out});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    EXPECT_EQ(std::count(exported.errors.begin(), exported.errors.end(), '\n'), 1) << exported.errors;
    EXPECT_NE(exported.errors.find("the OLE object"), std::string::npos) << exported.errors;
    EXPECT_NE(exported.errors.find("written as a stream"), std::string::npos) << exported.errors;
    auto read = runCommand(
        {qp::test::python3(), "-c",
         "import olefile,sys\n"
         "o=olefile.OleFileIO(sys.argv[1])\n"
         "for n in ('0','1'):\n"
         "    a='__attach_version1.0_#0000000'+n\n"
         "    print(o.exists(a+'/__substg1.0_3701000D'), o.openstream(a+'/__substg1.0_37010102').read().hex())",
         out});
    ASSERT_EQ(read.exitCode, 0) << read.errors;
    EXPECT_EQ(read.output, "False " + qp::test::toHex(damaged) + "\nFalse " + qp::test::toHex(plain) + "\n");
}

TEST_F(MsgImport, UnreadableFilesAreNamedAndTheRestImported) {
    QP_REQUIRE_FIXTURES();
    std::string good = qp::test::fixturesDir() + "/msg/mixed/TxtSampleEmail.msg";
    std::string text = dir_.file("not-a-compound-file.msg"), missing = dir_.file("missing.msg");
    qp::test::writeFile(text, "From: someone\r\n\r\nplain text, no compound file\r\n");
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    auto imported = runCommand({tool(), "import-msg", store_, "Inbox", text, good, missing, good});
    EXPECT_EQ(imported.exitCode, 1);
    EXPECT_EQ(std::count(imported.errors.begin(), imported.errors.end(), '\n'), 2) << imported.errors;
    EXPECT_NE(imported.errors.find("mapisim: " + text + ": "), std::string::npos) << imported.errors;
    EXPECT_NE(imported.errors.find("mapisim: " + missing + ": "), std::string::npos) << imported.errors;
    auto dump = runCommand({tool(), "dump", store_});
    ASSERT_EQ(dump.exitCode, 0) << dump.errors;
    std::size_t count = 0;
    for (std::size_t at = 0; (at = dump.output.find("0x0037001F \"TxtSampleEmail\"", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 2u) << dump.output;
}

} // namespace
