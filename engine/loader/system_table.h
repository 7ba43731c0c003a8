// The system table: the connector library behind each system number, and
// the rules that pair numbers (same-system twins, the twin files the engine
// makes by copying, the consumer Microsoft accounts).
//
// Job start copies the built-in names into the job's writable table; the
// client checks rewrite rows of that copy for the rest of the job.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qp/codes.h"

namespace qp::engine {

inline constexpr int kSystemRows = SystemTableRows;
// A row's name fits a 16-byte buffer.
inline constexpr std::size_t kMaxBaseName = 15;

// Rows that the loading rules name.
inline constexpr int kNotesRow = 5;
inline constexpr int kOutlookRow = 6;
inline constexpr int kGroupWiseRow = 8;
inline constexpr int kImapRow = 18;
inline constexpr int kEwsRow = 40;
inline constexpr int kReportOnlyRow = 43; // "Migration Report Only", the target of undo migrations
inline constexpr int kConsumerMicrosoftRow = 53;

// The built-in base name of a row (0..57); empty for any other number.
std::string_view builtInBaseName(int row);

// The job's writable copy of the table.
using SystemTable = std::array<std::string, kSystemRows>;
SystemTable builtInSystemTable();

// Whether a number names a row of the table.
bool isSystemNumber(int number);

// Same-system pairs: the row a target takes when source and target are the
// same system, for the rows that have one.
std::optional<int> sameSystemTwin(int source);

// A twin whose file the engine makes by copying when it is missing, with
// the rows it partners; the first partner's connector is the one the twin
// file is a copy of.
struct CopyTwin {
    int twin;
    std::array<int, 2> partners; // -1 for none
};
std::span<const CopyTwin> copyTwins();
const CopyTwin *findCopyTwin(int row);
bool isCopyTwinPartner(const CopyTwin &twin, int row);

// The mail-domain suffixes of Microsoft's consumer accounts, with their "@".
std::span<const std::string_view> consumerMicrosoftSuffixes();
// Whether the address contains one of them, in any letter case.
bool isConsumerMicrosoftAddress(std::string_view address);

// The plug-in file of a base name: lower case and ".so" ("QPIMA" is
// "qpima.so").
std::string pluginFileName(std::string_view baseName);
// The file from which a writer is loaded when the reader already holds the
// writer's own file, so that the two never share one loaded instance
// ("qpnet.so" is "qpnet_writer.so").
std::string secondInstanceFileName(std::string_view baseName);

} // namespace qp::engine
