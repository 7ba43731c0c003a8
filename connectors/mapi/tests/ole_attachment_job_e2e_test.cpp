// A qpcmd job whose mail holds an OLE attachment (a compound file the
// connector opens to unpack) ends cleanly: the job ran to its end, the
// program exits with the job's code after the connector was unloaded, and
// the attachment arrives as the bitmap inside the object.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/base64_text.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

TEST(QpexhOleAttachmentJob, JobWithAnOleObjectEndsCleanly) {
    MapiWorld world;
    qp::test::TempDir dir;
    const std::string bitmap = "BM" + std::string(62, '\x01');
    qp::test::writeFile(dir.file("contents.bin"), bitmap);
    const auto made = qp::test::runCommand({qp::test::binDir() + "/cfbtool", "create", dir.file("object.cfb"),
                                            "--stream", std::string("\001CONTENTS=") + dir.file("contents.bin")});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const std::string object = qp::test::readFile(dir.file("object.cfb"));
    const std::string store = world.store("ole.mst", R"json({"folders": [{"path": "Inbox", "messages": [
        {"props": {"0x001A001F": "IPM.Note", "0x0037001F": "With a picture", "0x0E060040": "2024-03-01 10:00:00",
                   "0x1000001F": "See the picture."},
         "attachments": [{"props": {"0x37050003": 6, "0x3001001F": "Picture (Device Independent Bitmap)"},
                          "data": ")json" + qp::test::toBase64(object) +
                                                         R"json("}]}]}]})json");
    world.profile("Outlook", store);
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::create_directories(dir.file("out"));
    qp::test::writeFile(dir.file("job1.qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOUTLOOK\n"
                                              "Outlook\n\n\n\n0\n[EmailTo]\nTESTREC\n" +
                                                  dir.file("out") +
                                                  "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                  "[TranslationTable]\n");
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
    EXPECT_EQ(run.exitCode, 2) << run.output << run.errors; // a job that ran to its end, and a clean exit
    const testconnector::Recording recording = testconnector::readRecording(dir.file("out/recording.txt"));
    ASSERT_EQ(recording.items.size(), 1u) << run.output << run.errors;
    bool unpacked = false;
    for (const auto &part : recording.items[0].parts)
        for (const auto &[key, value] : part)
            unpacked = unpacked || (key == "size" && value == std::to_string(bitmap.size()));
    EXPECT_TRUE(unpacked) << qp::test::readFile(dir.file("out/recording.txt"));
}

} // namespace
} // namespace qp::exh::test
