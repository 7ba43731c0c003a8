// WorkMail's regional hosts, each an installation setting
// (docs/formats/settings.md) whose default is Amazon's own: the EWS host
// the logon dialog offers for a region and the region's service URL for
// the signed call. Tests point them at fakes ("workmail.us-east-1.localhost:
// <port>": libcurl sends every *.localhost name to the loopback address,
// and the signed host keeps its region).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qp::amz {

// The regions the dialog lists, in its order.
inline constexpr std::array<std::string_view, 3> kWorkMailRegions = {"us-east-1", "us-west-2", "eu-west-1"};

// "WorkMailEwsHost.<region>": the region's EWS host ("name" or
// "name:port").
std::string workMailEwsHost(std::string_view region);

// "WorkMailServiceUrl.<region>": the region's service URL, "https://"
// and a host whose first label is "workmail" and whose second is the
// region (a port may follow the host; nothing else does).
std::string workMailServiceUrl(std::string_view region);

// The dialog's choice list: the EWS hosts of the three regions, in order,
// separated by tab characters.
std::string workMailDialogHosts();

} // namespace qp::amz
