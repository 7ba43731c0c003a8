// A CalDAV server's calendar listing page (an HTML page whose anchors link
// to the calendar's ".ics" items): the names of its items, one a line, in
// the work folder's list file "icsfiles.tmp", which the calendar reader then
// fetches one by one on one connection.
#pragma once

#include <cstdio>
#include <string>

namespace qp::qpole {

inline constexpr const char *kCalDavListFileName = "icsfiles.tmp";
// Most bytes of one item name taken from the page.
inline constexpr std::size_t kMaxCalDavItemName = 999;
// Bytes at the head of a downloaded file searched for the listing page's
// mark.
inline constexpr std::size_t kListingProbeBytes = 500;

// Whether the file's first 500 bytes hold "doctype html" (any case): a
// downloaded page, not a calendar text.
bool isCalDavListingPage(const std::string &path);

// Scans `page` from its start: after each anchor 'a href="/sabre/caldav.php/
// calendars/' (any case), the next ".ics?" ends a name, which runs from the
// last '/' before it up to the '?' (at most 999 bytes kept); each name and
// a line feed go to `list`. The page is read as a stream, in pieces; no
// length in it is trusted. Returns the names written.
int extractCalDavIcsNames(std::FILE *page, std::FILE *list);

// `ExtractCalDavIcsList`: the names of the listing page `path` written into
// `listPath`. 0 when the page is empty or cannot be read (the list is then
// not written) or names no item; -1 when the list cannot be written.
int ExtractCalDavIcsList(const std::string &path, const std::string &listPath);

} // namespace qp::qpole
