// The reader/writer conformance suite: the rules of the connector contract
// (qp/connector.h) that every connector keeps, run as real jobs through the
// shared engine. A connector joins with a few lines: a profile that says
// how to fill its source or prepare its target and which rules it keeps
// differently, instantiated in its own test program:
//
//   INSTANTIATE_TEST_SUITE_P(MyReader, ReaderConformance,
//                            ::testing::Values(ReaderProfile{"MyReader", 36, makeMySource}));
//
// A reader is paired with the recording writer and a writer with the file
// reader (the test connectors, tests/connectors/), which inject the
// failures the cases need.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qp/codes.h"
#include "tests/conformance/job_driver.h"

namespace qp::conformance {

// An item of a sample store, in terms every connector knows.
struct SampleItem {
    int objectType = ObjectMail;
    std::string subject;
    std::string date; // UTC "YYYY-MM-DD hh:mm:ss": the MessageDate of mail, the StartDate of entries and tasks
    std::string body; // a text body; "" none
    std::vector<std::pair<std::string, std::string>> attachments; // name and bytes
};

struct SampleFolder {
    std::string path; // levels joined by "^"
    int folderType = FolderMail;
    std::vector<SampleItem> items;
};

// The source a reader under test reads.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Puts the folders and their items into the source and returns the
    // logon that reads them.
    virtual LogonText fill(const std::vector<SampleFolder> &folders) = 0;
};

// The target a writer under test writes.
class SampleTarget {
public:
    virtual ~SampleTarget() = default;
    // Readies an empty target and returns the logon that writes it.
    virtual LogonText prepare() = 0;
    // Everything the target holds, as text: equal texts, unchanged target.
    virtual std::string contents() = 0;
    // The subjects of the items the target holds in a folder, in order.
    virtual std::vector<std::string> subjects(const std::string &folder) = 0;
    // Whether the target keeps the subjects of items of this kind (a contact
    // file with columns for names only does not); when it does not, only the
    // number of items subjects() lists is compared.
    virtual bool keepsSubjects(int kind) {
        (void)kind;
        return true;
    }
    // Makes the writer answer `result` (1234 or 1235) for the item with this
    // subject, before the logon. False when the target cannot be made to;
    // the cases that need it are then skipped.
    virtual bool failSubject(const std::string &subject, int result) {
        (void)subject;
        (void)result;
        return false;
    }
};

// What a reader does after its writer answered 1235.
enum class AfterStopFolder {
    Stops,  // the folder ends after that item and ConvertFolder returns 99
    GoesOn, // the item is reported as not written and the next one follows; never 99
};

struct ReaderProfile {
    std::string name;
    int system = -1; // the reader's row of the system table
    // Makes the reader's source in a scratch folder of the test (ends in "/").
    std::function<std::unique_ptr<SampleSource>(const std::string &scratch)> source;
    std::set<int> kinds = {ObjectMail, ObjectContact, ObjectCalendar, ObjectTask}; // item kinds it reads
    bool knowsItemCounts = true; // its folder tags carry the item count (else 0)
    AfterStopFolder afterStopFolder = AfterStopFolder::Stops;
    // Job parameters ("^"-separated switches, e.g. "/OED") every job of the
    // reader's cases runs with: a source a switch selects runs as a profile
    // of its own.
    std::string jobParameters;
};

struct WriterProfile {
    std::string name;
    int system = -1; // the writer's row of the system table
    // Makes the writer's target in a scratch folder of the test (ends in "/").
    std::function<std::unique_ptr<SampleTarget>(const std::string &scratch)> target;
    std::set<int> kinds = {ObjectMail, ObjectContact, ObjectCalendar, ObjectTask}; // item kinds it writes
};

inline void PrintTo(const ReaderProfile &profile, std::ostream *out) { *out << profile.name; }
inline void PrintTo(const WriterProfile &profile, std::ostream *out) { *out << profile.name; }

// The suites a connector instantiates.
class ReaderConformance : public ::testing::TestWithParam<ReaderProfile> {};
class WriterConformance : public ::testing::TestWithParam<WriterProfile> {};

// Names for the instantiation's rows.
struct ProfileName {
    template <typename Profile>
    std::string operator()(const ::testing::TestParamInfo<Profile> &info) const {
        return info.param.name;
    }
};

} // namespace qp::conformance
