// The system table as data.
#include "engine/loader/system_table.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/consumer_microsoft.h"

namespace qp::engine {

namespace {

// Rows without a library in this system keep their names: an installation
// may add one, and the runner's tags and the logs name them.
constexpr std::array<std::string_view, kSystemRows> kBuiltIn = {
    "QPCCA", "QPCCF", "QPNET", "QPEUD", "QPPEG", "QPNT6", "QPEXH", "QPGWG", "QPGW8", "QPMHS", //  0- 9
    "QPFLD", "QPPOP", "QPHTM", "QPNWK", "QPDVA", "QPCIS", "QPOLE", "QPGEN", "QPIMP", "QPCAL", // 10-19
    "QPVCS", "QPAOL", "QPTRF", "QPPDF", "QPMSG", "QPJPG", "QPJPG", "QPJPG", "QPPO3", "QPYHO", // 20-29
    "QPHOT", "QPJPG", "QPOST", "QPXML", "QPSQL", "QPPST", "QPIMA", "QPNET", "QPGWA", "QPLIN", // 30-39
    "QPEWS", "QPEW2", "QPGGL", "QPGEN", "QPGLA", "QPGOO", "QPNOT", "QPZIM", "QPDAV", "QPAMZ", // 40-49
    "QPZBR", "QPO64", "QPGWS", "QPGRF", "QPWKM", "QPVCS", "QPZOH", "QPDV2",                   // 50-57
};

// One same-system rule: when a job's source and target are both `source`, loadLibraries moves the
// target to `twin`. An 18-to-18 job thus writes through row 36, from qpima.so under the built-in
// names, while the reader keeps qpimp.so.
struct TwinPair {
    int source;
    int twin;
};
// The size must match the number of pairs: a larger one would leave a zero-filled {0, 0} entry
// that pairs row 0 with itself.
constexpr std::array<TwinPair, 10> kSameSystemTwins = {{
    {5, 46},
    {6, 35},
    {16, 55},
    {18, 36},
    {39, 53},
    {40, 41},
    {42, 45},
    {47, 50},
    {48, 57},
    {49, 54},
}};

// Row 57 is a twin without a copy: its file must be installed.
constexpr std::array<CopyTwin, 9> kCopyTwins = {{
    {35, {6, -1}},
    {36, {18, -1}},
    {41, {40, -1}},
    {45, {42, -1}},
    {46, {5, -1}},
    {50, {47, -1}},
    {53, {40, 39}}, // serves consumer Microsoft accounts for row 40; row 39 has no library
    {54, {49, -1}},
    {55, {16, -1}},
}};

} // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view builtInBaseName(int row) {
    return isSystemNumber(row) ? kBuiltIn[static_cast<std::size_t>(row)] : std::string_view();
}

SystemTable builtInSystemTable() {
    SystemTable table;
    for (int row = 0; row < kSystemRows; ++row)
        table[static_cast<std::size_t>(row)] = std::string(kBuiltIn[static_cast<std::size_t>(row)]);
    return table;
}

// Callers test this before casting to size_t, since -1, used for "none", would otherwise become a
// huge index.
bool isSystemNumber(int number) { return number >= 0 && number < kSystemRows; }

// With nullopt the caller keeps the target row. A 2-to-2 job then finds the reader holding
// qpnet.so and takes its writer from qpnet_writer.so.
std::optional<int> sameSystemTwin(int source) {
    for (const auto &pair : kSameSystemTwins)
        if (pair.source == source)
            return pair.twin;
    return std::nullopt;
}

std::span<const CopyTwin> copyTwins() { return kCopyTwins; }

// The pointer refers to the static table, so nobody frees it. Null means the row's file is not
// made by copying, as for row 57.
const CopyTwin *findCopyTwin(int row) {
    for (const auto &twin : kCopyTwins)
        if (twin.twin == row)
            return &twin;
    return nullptr;
}

// The sign test keeps the -1 filler in `partners` from matching a source of -1.
bool isCopyTwinPartner(const CopyTwin &twin, int row) {
    return row >= 0 && std::find(twin.partners.begin(), twin.partners.end(), row) != twin.partners.end();
}

std::span<const std::string_view> consumerMicrosoftSuffixes() { return kConsumerMicrosoftSuffixes; }

bool isConsumerMicrosoftAddress(std::string_view address) { return containsConsumerMicrosoftSuffix(address); }

// Rows can share a file: 2 and 37 are both built in as "QPNET" and give "qpnet.so", so
// loadLibraries compares paths, not row numbers, to detect a clash.
std::string pluginFileName(std::string_view baseName) { return lowerAscii(baseName) + ".so"; }

std::string secondInstanceFileName(std::string_view baseName) { return lowerAscii(baseName) + "_writer.so"; }

} // namespace qp::engine
