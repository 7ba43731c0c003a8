// The calendar and task file readers this connector compiles in live in the
// toolkit, shared with the Outlook Express connector.
#pragma once

#include "toolkit/calendar_folder.h"
