// Temporary profiles.
#include "connectors/mapi/temporary_profile.h"

#include <cstdio>
#include <cstdlib>

#include "connectors/mapi/logon_errors.h"
#include "platform/process_id.h"

namespace qp::exh {

namespace {

constexpr const char *kMaskedPassword = "*****";

unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

} // namespace

std::string temporaryProfileName(bool reader, const std::string &userId, bool nhs) {
    // With nhs the user id is the whole name; in other cases it follows the prefix, as in
    // QPTmpFromuser1 for a reader.
    if (nhs && !userId.empty())
        return userId;
    std::string name = std::string("QPTmp") + (reader ? "From" : "To");
    if (!userId.empty() && userId[0] != '/')
        return name + userId;
    // Two 64-bit values take at most 40 characters with signs, so 48 bytes suffice. The process id
    // separates running jobs in which rand gives the same number.
    char number[48];
    std::snprintf(number, sizeof number, "%ld%ld", platform::processId(), static_cast<long>(std::rand()));
    return name + number;
}

connector::Outcome createTemporaryProfile(ExhState &state, const std::string &name, const std::string &password) {
    ExhSession &s = state.session;
    s.profileAdmin.reset();
    const HRESULT admin =
        state.mapi.MAPIAdminProfiles(0, reinterpret_cast<mapi::IProfAdmin **>(s.profileAdmin.receive()));
    if (com::FAILED(admin) || !s.profileAdmin) {
        s.profileAdmin.reset();
        return logonFailure(LogonError::AdminProfiles, bitsOf(admin));
    }
    // A profile of this name left by a job that did not finish.
    (void)s.profileAdmin->DeleteProfile(name.c_str(), 0);
    const HRESULT made = s.profileAdmin->CreateProfile(name.c_str(), password.c_str(), 0, 0);
    // E_ACCESSDENIED does not stop the logon; the name is recorded as for a new profile.
    // profileAdmin stays open, since deleteTemporaryProfile needs it.
    if (com::FAILED(made) && made != com::E_ACCESSDENIED) {
        s.profileAdmin.reset();
        // The password is never shown: the text reaches the log, the
        // runner's status and its result file.
        return logonFailure(LogonError::CreateProfile, bitsOf(made), name, kMaskedPassword);
    }
    s.temporaryProfile = name;
    return connector::Outcome::done();
}

void deleteTemporaryProfile(ExhState &state) {
    ExhSession &s = state.session;
    // An empty name means that no profile was recorded, so a second call does nothing.
    if (s.temporaryProfile.empty())
        return;
    if (s.profileAdmin)
        (void)s.profileAdmin->DeleteProfile(s.temporaryProfile.c_str(), 0);
    // Cleared even when profileAdmin is gone or the deletion failed, so it is not tried again.
    s.temporaryProfile.clear();
}

} // namespace qp::exh
