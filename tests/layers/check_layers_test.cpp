// The include check itself: silent on a tree that keeps to the layers, and
// failing, with the file and line named, on each include that crosses one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// Missing parent folders are made first, since an ofstream cannot create them. An existing file is
// truncated and replaced, and the test relies on that for a row whose file is also one of the
// scratch headers.
void writeFile(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the checker reads the file. A failed open or write is not reported here.
    std::ofstream(path) << text;
}

// One row: a single include and the verdict expected for it. Both paths are relative to the tree's
// root, without a leading slash, because they are appended to the scratch path and also matched in
// the checker's output.
struct LayerCase {
    const char *name;
    std::string file;    // the file that includes
    std::string include; // what it includes
    // True when the checker must refuse the include. It selects which branch of expectations runs.
    bool crosses;
};

// Test names show the row's name, not its bytes.
void PrintTo(const LayerCase &row, std::ostream *out) { *out << row.name; }

class CheckLayers : public testing::TestWithParam<LayerCase> {};

// Each row gets its own tree, in which the file under test holds the only quoted include, so the
// exit code depends on that one include.
TEST_P(CheckLayers, FailsOnlyOnAnIncludeThatCrossesALayer) {
    const LayerCase &c = GetParam();
    TempDir tree;
    // A scratch tree: a header of each layer, and the file under test.
    for (const char *header :
         {"base/result.h", "include/qp/codes.h", "platform/clock.h", "engine/job_log.h", "engine/job/globals.h",
          "engine/services/mime_date.h", "toolkit/rfc822_parser.h", "connectors/kit/item_loop.h",
          "connectors/trf/reader.h", "connectors/pst/pst_file.h", "runner/runner_state.h",
          "tests/support/test_support.h", "engine/fuzz/fuzz_job.h", "engine/services/base64.h", "platform/com/guid.h"})
        writeFile(tree.path() + header, "#pragma once\n");
    // The quoted include sits on the third line, which the ":3:" expected below depends on. This
    // write comes after the headers: in ServiceReachesTheJob the file is
    // engine/services/mime_date.h, and the reverse order would wipe out its include.
    writeFile(tree.path() + c.file, "// scratch\n#include <string>\n#include \"" + c.include + "\"\n");

    // The script comes from the real source tree, while --root points it at the scratch tree.
    CommandResult run = runCommand({python3(), sourceDir() + "/scripts/check-layers", "--root", tree.path()});
    if (c.crosses) {
        EXPECT_NE(run.exitCode, 0) << run.errors;
        // A non-zero exit alone could also mean that the script failed to run, so the message must
        // match too, for example "connectors/pst/reader.cpp:3: includes connectors/trf/reader.h".
        EXPECT_NE(run.errors.find(c.file + ":3: includes " + c.include), std::string::npos) << run.errors;
    } else {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
    }
}

// The verdict depends on the pair and its direction: toolkit may include
// engine/services/mime_date.h, but a connector may not, and a service may not include toolkit. The
// row's name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Includes, CheckLayers,
    testing::Values(
        LayerCase{"ConnectorReachesTheEngine", "connectors/trf/fuzz/read_file_fuzzer.cpp", "engine/job_log.h", true},
        LayerCase{"ConnectorReachesAnotherConnector", "connectors/pst/reader.cpp", "connectors/trf/reader.h", true},
        LayerCase{"ToolkitReachesTheEngine", "toolkit/message_builder.cpp", "engine/job_log.h", true},
        LayerCase{"ServiceReachesTheJob", "engine/services/mime_date.h", "engine/job/globals.h", true},
        LayerCase{"ServiceReachesTheLog", "engine/services/timezone_database.cpp", "engine/job_log.h", true},
        LayerCase{"ServiceReachesTheToolkit", "engine/services/mime_header.cpp", "toolkit/rfc822_parser.h", true},
        LayerCase{"ConnectorReachesAService", "connectors/trf/reader.cpp", "engine/services/mime_date.h", true},
        LayerCase{"KitReachesTheToolkit", "connectors/kit/item_loop.cpp", "toolkit/rfc822_parser.h", true},
        LayerCase{"PlatformReachesTheEngine", "platform/clock.cpp", "engine/job_log.h", true},
        LayerCase{"BaseReachesThePlatform", "base/text_buffer.cpp", "platform/clock.h", true},
        LayerCase{"PlatformReachesTheObjectLayer", "platform/registry_store.cpp", "platform/com/guid.h", true},
        LayerCase{"ObjectLayerReachesTheEngine", "platform/com/guid.cpp", "engine/job_log.h", true},
        LayerCase{"ObjectLayerUsesThePlatform", "platform/com/object_creation.cpp", "platform/clock.h", false},
        LayerCase{"ConnectorUsesTheObjectLayer", "connectors/trf/reader.cpp", "platform/com/guid.h", false},
        LayerCase{"RunnerReachesTheEngine", "runner/job_setup.cpp", "engine/job_log.h", true},
        LayerCase{"ConnectorTestReachesTheEngine", "connectors/trf/tests/reader_test.cpp", "engine/job_log.h", true},
        LayerCase{"ConnectorUsesLowerLayers", "connectors/trf/reader.cpp", "connectors/kit/item_loop.h", false},
        LayerCase{"ConnectorUsesTheToolkit", "connectors/pst/reader.cpp", "toolkit/rfc822_parser.h", false},
        LayerCase{"EngineUsesThePlatform", "engine/job_log.cpp", "platform/clock.h", false},
        LayerCase{"EngineUsesAService", "engine/job/job_initialize.cpp", "engine/services/mime_date.h", false},
        LayerCase{"ServiceUsesAnotherService", "engine/services/time_conversion.cpp", "engine/services/mime_date.h",
                  false},
        LayerCase{"ToolkitUsesAService", "toolkit/message_builder.cpp", "engine/services/mime_date.h", false},
        LayerCase{"ConnectorTestUsesTestSupport", "connectors/trf/tests/reader_test.cpp",
                  "tests/support/test_support.h", false},
        LayerCase{"FuzzHarnessUsesTheFuzzJob", "connectors/trf/fuzz/read_file_fuzzer.cpp", "engine/fuzz/fuzz_job.h",
                  false},
        LayerCase{"CrossModuleTestsAreFree", "tests/flow/job_flow_e2e_test.cpp", "engine/job_log.h", false}),
    [](const testing::TestParamInfo<LayerCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::test
