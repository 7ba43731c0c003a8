// The attachment detach folder checks of job start and of the switch to the
// alternative folder during a job: a local folder must exist and take a
// file, or detachment is turned off for the job.
#pragma once

#include <string>

#include "engine/globals.h"
#include "engine/switches.h"

namespace qp::engine {

// Whether files can be written in `folder`: a file "test.tmp" is created
// there and removed again.
bool detachFolderWritable(const std::string &folder);

// Creates the folder and every missing folder above it.
void createDetachFolder(const std::string &folder);

// Job start: a detach folder other than "remotedrive..." and "dynamic..."
// (any case) must be writable, after creating it when needed; else it is
// emptied and globals.invalidDetachDir set. Skipped under /QPGUI.
void checkJobDetachFolder(EngineSwitches &switches, EngineGlobals &globals);

// Detachment moves to the /DETACHDYNAMIC folder: it is created, and emptied
// with "QP Error: unable to create /DETACH directory" when files cannot be
// written there; then "QP Info: now writing attachments to %s" is logged.
void switchToAlternativeDetachFolder(const EngineSwitches &switches, EngineGlobals &globals);

} // namespace qp::engine
