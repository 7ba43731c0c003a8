// Every switch of a job's switch text that something in the system reads:
// the engine, the runner and each connector, those in the tree and those
// still to be written, whose switches are documented already. A switch
// outside this list does nothing anywhere, so the runner warns about it
// ("QP Warning: unknown switch /X ignored"): a mistyped /DEDUPX would
// otherwise leave duplicate detection silently off.
//
// The list is the one place that names them all; a test checks that every
// switch name the code compares a token with is in it, so a connector's
// switch table and the list cannot drift apart.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp::runner {

struct KnownSwitch {
    std::string_view name; // upper case: "/DEDUP"
    // No reader of the switch takes a value: the token after it is a
    // switch of its own. False where some reader takes a value, or may.
    bool flag;
};

// The list, sorted by name.
std::span<const KnownSwitch> knownSwitches();

// The entry of a switch token, compared without regard to case; null when
// nothing reads it.
const KnownSwitch *findKnownSwitch(std::string_view token);

// Whether `token` has the form of a switch name: "/" and a letter, then
// letters, digits and "_" (never a value with a second "/", a "." or a
// "=").
bool isSwitchName(std::string_view token);

// The switches of a switch text ("^"-separated tokens) that nothing reads,
// each once (the first spelling), in the order they stand. Only a token
// that is a plain switch name ("/" and a letter, then letters, digits and
// "_") is judged, and never one that stands right after a switch that may
// take a value (it may be that value: "/LD^/logs") or after a switch
// that is itself unknown.
std::vector<std::string> unknownSwitches(std::string_view switchText);

} // namespace qp::runner
