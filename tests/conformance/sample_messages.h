// The conformance suite's sample items as the files that connectors read
// (RFC-822 messages, their attachments in Base64), and the listing of a
// folder tree that a writer under test fills.
#pragma once

#include <string>

#include "tests/conformance/conformance.h"

namespace qp::conformance {

// "Fri, 01 Mar 2024 09:00:00 +0000" of a sample's "YYYY-MM-DD hh:mm:ss" UTC date.
std::string sampleMailDate(const std::string &date);

// Base64 of `bytes` on one line that ends in `lineEnd`.
std::string sampleBase64(const std::string &bytes, const std::string &lineEnd);

// `item` as a multipart message from a fixed sender to a fixed receiver,
// with `dateText` as its Date: its text body, then each attachment in
// Base64; every line ends in `lineEnd`, and so does the closing boundary.
std::string sampleMessage(const SampleItem &item, const std::string &dateText, const std::string &lineEnd);

// Everything below the folder `root`: per file or folder its path relative
// to `root`, a line feed, then a file's contents; sorted by path, so equal
// listings mean an unchanged tree.
std::string folderTreeListing(const std::string &root);

} // namespace qp::conformance
