// The numbered global settings that the runner, the engine and the
// connectors set and read (com_SetGlobal, com_GetGlobal), the changes a job
// may make while it runs (com_Reconfigure), and the system-folder path rule
// (com_AddSystemDir).
//
// Most slots read and set the same value; slots 12 and 13 read the error
// and warning counts but set the RTF converter choice and the failed-item
// count. Slot 9 reads the number of items the writer refused during the
// last com_ConvertFolder (the runner's folder line reports them); slot 22
// reads 1 when the writer answered 1235 (the target takes no more items)
// during it, whether or not the reader stopped the folder. Slot
// numbers that mean nothing read as 0 and an empty text and set nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/job/globals.h"

namespace qp::engine {

// Longest text a text slot takes: the caller's buffer for com_GetGlobal
// holds 1024 bytes.
inline constexpr std::size_t kMaxGlobalText = 1023;

struct EngineJob;

struct GlobalValue {
    int number = 0;   // the integer result
    std::string text; // the text for a text slot (else empty)
};

// What com_GetGlobal gives for a slot.
GlobalValue getGlobal(const EngineJob &job, int slot);

// What com_SetGlobal does for a slot. A text longer than kMaxGlobalText is
// refused with a "QP Error:" line and the slot keeps its value.
void setGlobal(EngineJob &job, int slot, int value, std::string_view text);

// com_Reconfigure: kind 1 detach folder := text; 2 log file name := text;
// 3 message-text conversion := value; 4 logging on, log folder := text;
// 7 the text is appended to the parameter list (decoded); 8 skipped count
// := value; any other kind does nothing. Over-long texts are refused with a
// "QP Error:" line.
void reconfigure(EngineJob &job, int kind, int value, std::string_view text);

// com_AddSystemDir: a path that begins with "/" stays as it is (false);
// any other path gets the job's system folder in front (true).
bool addSystemDir(const EngineGlobals &globals, std::string &path);

// The folder part of a path (up to and including its last "/"; empty when
// there is none) and the file name after it.
std::string folderOfPath(std::string_view path);
std::string fileNameOfPath(std::string_view path);

} // namespace qp::engine
