// What the writer tests of this connector set up alike: a writer logged on
// to a new PST file of the MAPI stand-in with one target folder open, whose
// messages are read back from the store; and a folder of qpcmd jobs of one
// data type, each job run (or killed at a crash point) and its log read.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"
#include "connectors/mapi/write_msg.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {

// A writer logged on to the new PST file `file` of the world's data folder,
// with the target folder `folderName` of `folderType` open until it goes.
struct PstWriterRun {
    PstWriterRun(MapiWorld &world, const std::string &parameters, const std::string &file, const char *folderName,
                 int folderType)
        : run(parameters), pst(world.data.file(file)) {
        EXPECT_EQ(run.logon({"", "", pst, "", 0, 0, 0}), LogonOk) << run.logText();
        MessageRecord record{};
        EXPECT_EQ(InitWrite(run.state, &record, folderName, 1, folderType), 0) << run.logText();
    }
    ~PstWriterRun() { (void)CloseWrite(run.state); }
    PstWriterRun(const PstWriterRun &) = delete;
    PstWriterRun &operator=(const PstWriterRun &) = delete;

    int write(ItemRecord &item) { return WriteMsg(run.state, item.record.get(), "", item.workDir.c_str()); }

    // The messages of the target folder, in contents-table order.
    std::vector<com::ComPtr<mapi::IMessage>> messages() {
        std::vector<com::ComPtr<mapi::IMessage>> found;
        ExhState &state = run.state;
        com::ComPtr<mapi::IMAPITable> contents;
        mapi::IMAPIFolder *folder = state.session.writer.target.get();
        if (!folder || folder->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(contents.receive())) != 0)
            return found;
        const TagList columns{mapi::PR_ENTRYID};
        HeldRows rows(state.mapi);
        EXPECT_EQ(state.mapi.HrQueryAllRows(contents.get(), columns.get(), nullptr, nullptr, 0, rows.receive()),
                  com::S_OK);
        for (ULONG i = 0; i < rows.count(); ++i) {
            const std::string id = bytesOf(rows.row(i).lpProps[0]);
            com::ComPtr<com::IUnknown> object;
            ULONG type = 0;
            EXPECT_EQ(folder->OpenEntry(static_cast<ULONG>(id.size()),
                                        reinterpret_cast<const mapi::ENTRYID *>(id.data()), nullptr, 0, &type,
                                        reinterpret_cast<com::IUnknown **>(object.receive())),
                      com::S_OK);
            found.push_back(com::ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(object.detach())));
        }
        return found;
    }

    ConnectorRun run;
    std::string pst;
};

// The data type of a qpcmd job: its [Migrating] line (mail, address
// books, calendars, tasks) and the names of its source and target sections.
struct JobDataType {
    const char *migrating;
    const char *fromSection;
    const char *toSection;
};
inline constexpr JobDataType kMailJobs{"1 0 0 0", "EmailFrom", "EmailTo"};
inline constexpr JobDataType kAddressBookJobs{"0 1 0 0", "ABFrom", "ABTo"};
inline constexpr JobDataType kCalendarJobs{"0 0 1 0", "CalFrom", "CalTo"};
inline constexpr JobDataType kTaskJobs{"0 0 0 1", "TaskFrom", "TaskTo"};

// A MAPI world and a folder for qpcmd jobs of one data type (with their
// work folder), run with the machine zone `timeZone` and the further
// command-line words `extraWords`.
struct QpcmdJobs {
    explicit QpcmdJobs(JobDataType type, std::string timeZone = "UTC0", std::vector<std::string> extraWords = {})
        : type_(type), timeZone_(std::move(timeZone)), extraWords_(std::move(extraWords)) {
        std::filesystem::create_directories(dir.file("work"));
    }

    MapiWorld world;
    qp::test::TempDir dir;

    // Runs job `number` (stopped at the crash point `crashAt` when given:
    // then qpcmd must die there); its log.
    std::string run(int number, const std::string &switches, const std::string &from, const std::string &to,
                    const char *crashAt = nullptr) {
        const std::string name = "job" + std::to_string(number);
        qp::test::writeFile(dir.file(name + ".qpd"), "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n" +
                                                         type_.migrating + "\n[" + type_.fromSection + "]\n" + from +
                                                         "[" + type_.toSection + "]\n" + to +
                                                         "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                         "[TranslationTable]\n");
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", timeZone_}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        std::vector<std::string> command = {qp::test::binDir() + "/qpcmd", "/F", dir.file(name + ".qpd"), "/JOBNO",
                                            std::to_string(number),        "/D", dir.file("work/")};
        command.insert(command.end(), extraWords_.begin(), extraWords_.end());
        const auto ran = qp::test::runCommand(command, "", env);
        const std::string log = qp::test::readFile(dir.file(name + "/qplog-" + std::to_string(number) + ".txt"));
        EXPECT_EQ(ran.exitCode, crashAt ? -1 : 2) << log << ran.output << ran.errors;
        return log;
    }
    // The source or target lines of an Outlook profile or PST file.
    std::string outlook(const std::string &where) const { return "OUTLOOK\n" + where + "\n\n\n\n0\n"; }
    // `mapisim dump` of a store.
    std::string dump(const std::string &store) {
        auto dumped = world.mapisim({"dump", store});
        EXPECT_EQ(dumped.exitCode, 0) << dumped.errors;
        return dumped.output;
    }

private:
    JobDataType type_;
    std::string timeZone_;
    std::vector<std::string> extraWords_;
};

} // namespace qp::exh::test
