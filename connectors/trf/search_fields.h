// The field conditions of the search report's filter (TestFieldCondition):
// a field of the item under test, an operator and a value, such as
// "Subject contains budget", "MsgSize between 100 200" or
// "MsgDate > 1/1/20", and the facts of the item they read, computed once
// per item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qp/message_record.h"

namespace qp::trf {

// One entry of the engine's flat part list.
struct LinearPart {
    std::string name;
    std::string path;
    int kind = 0;
};

// The facts of the item under test.
struct ItemFacts {
    std::uint64_t messageDate = 0; // FILETIME ticks, UTC
    long long size = 0;            // bytes of its parts, every depth
    int attachments = 0;
    int recipients = 0, toRecipients = 0, ccRecipients = 0;
    std::string attachmentList; // the names of the flat part list, each followed by ";"
    std::vector<LinearPart> parts;
};

// The facts of `record`, whose part files are in `workDir`. Fills the
// engine's flat part list anew (the caller empties it when done).
ItemFacts itemFacts(MessageRecord &record, const std::string &workDir);

// What a field condition gave.
enum class Condition { Holds, Fails, BadDate };

// Tests the field condition `line` on the item; `caseSensitive` when a
// usecase line came before it; `folderName` is the folder the item is in.
// A MsgDate value that is no date fails as BadDate.
Condition testFieldCondition(std::string_view line, const ItemFacts &facts, const MessageRecord &record,
                             const std::string &folderName, bool caseSensitive);

// CompareNumber: a numeric operator on the field's number and the values
// `a` and `b`: "=" (first character) equal, ">" (first character) greater,
// exactly "<>" different, exactly "<" less, "between" (any case) a to b
// inclusive; any other operator is false.
bool compareNumber(std::string_view op, long long number, long long a, long long b);

} // namespace qp::trf
