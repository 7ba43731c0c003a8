// The first response code of a stored EWS answer (the line layout of
// xml_response.h): what every caller checks after a SOAP request.
#pragma once

#include <string>
#include <vector>

namespace qp::ews {

// Longest code kept.
inline constexpr std::size_t kResponseCodeLimit = 250;

// Returns 0 when the first ResponseCode of `responseFile` is "NoError"
// (later codes are not looked at), else 1. `code` receives that code, or
// the faultcode of a SOAP fault, cut to 250 characters and at its first
// "</" (a value that stood on its tag's line). A file that cannot be
// opened, or holds neither, gives 1; `code` is empty when none was found.
int GetEwsResponseCode(const std::string &responseFile, std::string &code);

// Every ResponseCode of `responseFile` in order (one per item of a
// CreateItem, FindItem... answer), each as GetEwsResponseCode gives it;
// a SOAP fault gives its faultcode alone. Empty when the file holds none.
std::vector<std::string> GetEwsResponseCodes(const std::string &responseFile);

} // namespace qp::ews
