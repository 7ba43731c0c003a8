// qpexh.so in the writer conformance suite: mail, contacts, calendar
// entries and tasks written into
// a new PST file of the MAPI stand-in, its folders and subjects read back
// with `mapisim dump`.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/conformance/conformance.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kExhRow = 6;

// The data folder of every target of this program: its registry names the
// stand-in as the mail client, so the connector the suite loads binds it.
exh::test::MapiWorld &writerWorld() {
    static exh::test::MapiWorld *world = [] {
        auto *made = new exh::test::MapiWorld;
        made->registerMailClient();
        return made;
    }();
    return *world;
}

class NewPstTarget : public SampleTarget {
public:
    explicit NewPstTarget(const std::string &scratch) : pst_(scratch + "written.pst") {}
    LogonText prepare() override {
        // The variable stays: the job that writes the store runs after this
        // call.
        ::setenv("QP_DATA_DIR", writerWorld().data.path().c_str(), 1);
        return {"", "", pst_, "", "OUTLOOK", 0};
    }
    // The dump without the values that differ between two new stores of the
    // same contents: entry ids and other binary values (they hold the
    // store's own id) and times.
    std::string contents() override {
        if (!std::filesystem::exists(pst_))
            return "";
        std::istringstream lines(writerWorld().mapisim({"dump", pst_}).output);
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tag = line.find("0x");
            const bool binaryOrTime = tag != std::string::npos && line.size() > tag + 10 &&
                                      (line.compare(tag + 6, 4, "0102") == 0 || line.compare(tag + 6, 4, "0040") == 0);
            if (!binaryOrTime)
                kept += line + "\n";
        }
        return kept;
    }
    // The subjects of the messages of a folder, in the store's order.
    // Contacts go into the store's contacts folder whatever the source
    // folder was called.
    std::vector<std::string> subjects(const std::string &sourceFolder) override {
        const bool contacts = sourceFolder == "Contacts" || sourceFolder.ends_with("^Contacts");
        const std::string folder = contacts ? "Contacts" : sourceFolder;
        std::vector<std::string> found;
        std::istringstream lines(writerWorld().mapisim({"dump", pst_}).output);
        std::string current;
        bool inMessage = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("folder ", 0) == 0) {
                current = line.substr(7);
                inMessage = false;
            } else if (line.rfind("  message ", 0) == 0) {
                inMessage = true;
            } else if (line.rfind("  ", 0) != 0) {
                inMessage = false;
            } else if (inMessage && current == folder && line.rfind("    0x0037001F \"", 0) == 0) {
                std::string subject = line.substr(16);
                if (!subject.empty() && subject.back() == '"')
                    subject.pop_back();
                found.push_back(subject);
            }
        }
        return found;
    }

    // A contact's subject is its file-as text, made from its names; a task's
    // is its Title, which the suite's sample tasks leave empty (they carry
    // their subject in Subject, as mail does).
    bool keepsSubjects(int kind) override { return kind != ObjectContact && kind != ObjectTask; }

private:
    std::string pst_;
};

std::unique_ptr<SampleTarget> makeNewPst(const std::string &scratch) { return std::make_unique<NewPstTarget>(scratch); }

INSTANTIATE_TEST_SUITE_P(Qpexh, WriterConformance,
                         ::testing::Values(WriterProfile{"Mail", kExhRow, makeNewPst, {ObjectMail}},
                                           WriterProfile{"Contacts", kExhRow, makeNewPst, {ObjectContact}},
                                           WriterProfile{"Calendar", kExhRow, makeNewPst, {ObjectCalendar}},
                                           WriterProfile{"Tasks", kExhRow, makeNewPst, {ObjectTask}}),
                         ProfileName());

} // namespace
} // namespace qp::conformance
