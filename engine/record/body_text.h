// Body texts of the message record: reading a body into a buffer, adding a
// body from a text, collecting an item's bodies into one file with an
// optional header block, and the sender and subject adjustments of items
// from a sent-items folder.
#pragma once

#include <string>
#include <string_view>

#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/record/message_record.h"

namespace qp::engine {

// Longest body com_ReadNotes hands back (its buffer holds one byte more).
inline constexpr std::size_t kNotesLimit = 16384;

struct BodyTextState {
    bool headerMode = false;      // header block before text bodies, for the rest of the job
    int bodyCounter = 0;          // bodies counted by the current collection under /D122
    bool sentItemsFolder = false; // the writer's current folder is the sent-items folder
};

// Called when the writer opens a target folder: under /D155 a folder named
// "Sent" or "Sent Items" (any case) is the sent-items folder.
void noteTargetFolder(BodyTextState &state, std::string_view folderName, const EngineSwitches &settings);

// The body of the first top-level part of `kind` (PartText or PartHtml): at
// most kNotesLimit bytes of its part file in `workDir`. Empty when there is
// no such part or its file cannot be read; a single CR or LF reads as empty.
std::string readNotes(const MessageRecord &record, int kind, std::string_view workDir);

// Adds `text` as a new body part ("HTML Part" when it begins with "<htm" in
// any case, else "Comments") and writes its part file. An empty text becomes
// CR LF. False, with the record unchanged, when no part can be allocated or
// the file cannot be written.
bool writeNotes(RecordState &recordState, MessageRecord &record, std::string_view text, std::string_view workDir);

// Writes the header block of `record` ("Date:", "From:", one "To:" or "Cc:"
// line a recipient, "Subject:", a line of 13 hyphens and an empty line).
// The date is the item's date in local time.
std::string forwardHeader(const MessageRecord &record);

// Writes the bodies of `html` kind into `outputPath` (see com_TextOne).
// False when the output file cannot be created.
bool collectBodies(BodyTextState &state, MessageRecord &record, std::string_view workDir, const std::string &outputPath,
                   bool header, bool html, const EngineSwitches &settings, const EngineGlobals &job);

// The sent-item and name conventions of com_CharConvert.
void convertSenderAndSubject(const BodyTextState &state, MessageRecord &record, const EngineSwitches &settings,
                             const EngineGlobals &job);

} // namespace qp::engine
