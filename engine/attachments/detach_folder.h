// The attachment detach folder checks of job start and of the switch to the
// alternative folder during a job: a local folder must exist and take a
// file, or detachment is turned off for the job. The test and the creation
// are the file services' own (com_ValidateOutputDir with the directory
// flag, com_mkdir).
#pragma once

#include <string>
#include <string_view>

#include "engine/job/globals.h"
#include "engine/job/switches.h"

namespace qp::engine {

// Whether a detach folder is a local folder: "remotedrive..." and
// "dynamic..." (any case) name no folder of this machine.
bool isLocalDetachFolder(std::string_view folder);

// Whether a local detach folder takes a test file, after creating it (and
// the folders above it) when it did not.
bool readyLocalDetachFolder(const std::string &folder);

// Job start: a detach folder other than "remotedrive..." and "dynamic..."
// (any case) must take a test file, after creating it when needed; else it
// is emptied and globals.invalidDetachDir set. Skipped under /QPGUI.
void checkJobDetachFolder(EngineSwitches &switches, EngineGlobals &globals);

// Detachment moves to the /DETACHDYNAMIC folder: it is created, and emptied
// with "QP Error: unable to create /DETACH directory" when files cannot be
// written there; then "QP Info: now writing attachments to %s" is logged.
void switchToAlternativeDetachFolder(const EngineSwitches &switches, EngineGlobals &globals);

} // namespace qp::engine
