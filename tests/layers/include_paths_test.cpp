// The include paths the build gives each target follow the layers: a file
// compiled as one of the tree's sources is compiled (same compiler, include
// paths and flags, from the build's compile_commands.json) and its include
// is found exactly when the layer rules allow it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace qp::test {
namespace {

struct IncludePathCase {
    const char *name;
    std::string compiledAs; // a source of the tree whose flags the probe borrows
    std::string include;    // what the probe includes
    bool found;
};

// Test names show the row's name, not its bytes.
void PrintTo(const IncludePathCase &row, std::ostream *out) { *out << row.name; }

class IncludePaths : public testing::TestWithParam<IncludePathCase> {};

TEST_P(IncludePaths, FindOnlyTheHeadersOfTheLayersBelow) {
    const IncludePathCase &c = GetParam();
    TempDir dir;
    const std::string probe = dir.file("probe.cpp");
    writeFile(probe, "#include \"" + c.include + "\"\n");

    CommandResult run = runCommand({python3(), sourceDir() + "/tests/layers/compile_like.py", QP_COMPILE_COMMANDS,
                                    sourceDir() + "/" + c.compiledAs, probe});
    if (c.found) {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
    } else {
        EXPECT_NE(run.exitCode, 0) << run.errors;
        EXPECT_NE(run.errors.find(c.include + ": No such file or directory"), std::string::npos) << run.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, IncludePaths,
    testing::Values(
        IncludePathCase{"ConnectorReachesTheEngine", "connectors/trf/reader.cpp", "engine/job/engine_job.h", false},
        IncludePathCase{"ConnectorReachesAService", "connectors/qppop/session.cpp", "engine/services/mime_date.h",
                        false},
        IncludePathCase{"ConnectorReachesAnotherConnector", "connectors/qppop/session.cpp", "connectors/trf/reader.h",
                        false},
        IncludePathCase{"ConnectorTestReachesTheEngine", "connectors/trf/tests/exports_test.cpp",
                        "engine/log/job_log.h", false},
        IncludePathCase{"ToolkitReachesTheEngine", "toolkit/message_builder.cpp", "engine/job/switches.h", false},
        IncludePathCase{"KitReachesTheToolkit", "connectors/kit/item_loop.cpp", "toolkit/rfc822_parser.h", false},
        IncludePathCase{"ServiceReachesTheJob", "engine/services/mime_date.cpp", "engine/job/globals.h", false},
        IncludePathCase{"PlatformReachesTheServices", "platform/clock.cpp", "engine/services/mime_date.h", false},
        IncludePathCase{"BaseReachesThePlatform", "base/text_buffer.cpp", "platform/clock.h", false},
        IncludePathCase{"RunnerReachesTheEngine", "runner/job_setup.cpp", "engine/job/engine_job.h", false},
        IncludePathCase{"ConnectorUsesTheBoundary", "connectors/trf/reader.cpp", "qp/connector.h", true},
        IncludePathCase{"ConnectorUsesItsOwnFolder", "connectors/trf/reader.cpp", "connectors/trf/reader.h", true},
        IncludePathCase{"ConnectorUsesTheKit", "connectors/trf/reader.cpp", "connectors/kit/item_loop.h", true},
        IncludePathCase{"ConnectorUsesTheToolkit", "connectors/qppop/session.cpp", "toolkit/rfc822_parser.h", true},
        IncludePathCase{"ConnectorUsesThePlatformAndBase", "connectors/qppop/session.cpp", "platform/clock.h", true},
        IncludePathCase{"ToolkitUsesAService", "toolkit/message_builder.cpp", "engine/services/mime_date.h", true},
        IncludePathCase{"EngineUsesAService", "engine/job/job_initialize.cpp", "engine/services/mime_date.h", true},
        IncludePathCase{"EngineTestsReachTheEngine", "engine/tests/engine_job_test.cpp", "engine/job/engine_job.h",
                        true}),
    [](const testing::TestParamInfo<IncludePathCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::test
