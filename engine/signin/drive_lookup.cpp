// OneDrive lookups for drive migrations.
#include "engine/signin/drive_lookup.h"

#include <cerrno>
#include <filesystem>

#include "base/file_handle.h"
#include "base/system_reason.h"
#include "engine/loader/system_table.h"
#include "engine/services/http_transfer.h"
#include "engine/services/json_member.h"
#include "engine/signin/microsoft_scopes.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/signin_http.h"
#include "qp/com_signin.h"

namespace qp::engine {

namespace {

bool fits(const std::string &value, const char *what, ServiceLog &log) {
    if (value.size() < SignInBufferSize)
        return true;
    log.format("QP Error: the %s is %zu bytes long; its buffer holds %d", what, value.size(), SignInBufferSize - 1);
    return false;
}

std::string refreshBody(const MicrosoftApplication &application, const std::string &refreshToken,
                        const std::string &redirectUrl) {
    return "grant_type=refresh_token&client_id=" + application.clientId + "&refresh_token=" + refreshToken +
           "&redirect_uri=" + percentEscape(redirectUrl) + "&scope=" + percentEscape(kDriveRefreshScope) +
           "&client_secret=" + percentEscape(application.workSecret);
}

// The Graph token of the call; empty after a failure (logged).
std::string graphToken(DriveLookup &lookup, const MicrosoftCloud &cloud, const platform::Settings &settings,
                       TransferState &transfer, const TransferOptions &options, ServiceLog &log) {
    if (!lookup.tenant.empty()) {
        const std::string url =
            "https://" + cloud.identityHost + "/" + percentEscape(lookup.tenant) + "/oauth2/v2.0/token";
        // The secret is escaped like every other form value.
        const std::string body =
            "client_id=" + percentEscape(lookup.clientId) + "&scope=" + percentEscape(cloud.appOnlyScope()) +
            "&client_secret=" + percentEscape(lookup.clientSecret) + "&grant_type=client_credentials";
        (void)PostWithRetries(transfer, url, body, options, log);
        if (transfer.lastHttpStatus != 200) {
            log.format("Cannot get token, http error %d", transfer.lastHttpStatus);
            return {};
        }
        TokenAnswer answer = readTokenAnswer(transfer);
        if (answer.accessToken.empty())
            log.line("QP Error: the token answer holds no access token");
        return answer.accessToken;
    }

    log.format("Using refresh token for user %s", lookup.user.c_str());
    const MicrosoftApplication application = microsoftApplication(settings);
    const std::string redirectUrl = signInRelay(settings).redirectUrl;
    lookup.tenant = "common";
    lookup.clientId = application.clientId;
    lookup.clientSecret = application.workSecret;
    const std::string url = "https://" + cloud.identityHost + "/common/oauth2/v2.0/token";
    (void)PostWithRetries(transfer, url, refreshBody(application, lookup.refreshToken, redirectUrl), options, log);
    if (transfer.lastHttpStatus != 200) {
        log.format("Failure to get authentication token from refresh, error %d", transfer.lastHttpStatus);
        return {};
    }
    log.line("Successfully retrieved authentication token");
    TokenAnswer first = readTokenAnswer(transfer);
    if (first.accessToken.empty() || first.refreshToken.empty()) {
        log.line("QP Error: the token answer holds no access token or no refresh token");
        return {};
    }
    (void)PostWithRetries(transfer, url, refreshBody(application, first.refreshToken, redirectUrl), options, log);
    if (transfer.lastHttpStatus != 200) {
        log.line("Unable to get Graph token");
        return {};
    }
    log.line("Successfully retrieved Graph token");
    TokenAnswer second = readTokenAnswer(transfer);
    if (!fits(second.compactJson, "token answer", log))
        return {};
    lookup.tokenAnswer = second.compactJson;
    if (second.accessToken.empty())
        log.line("QP Error: the token answer holds no access token");
    return second.accessToken;
}

// The principal name of a user's drive, as step by step as the service
// allows; empty after a failure (logged).
std::string principalName(const std::string &address, const std::string &graphHost, const std::string &token,
                          TransferState &transfer, const TransferOptions &options, ServiceLog &log, bool &failed) {
    std::string userPrincipal;
    log.line("Attempting to get user info");
    if (getWithBearer(transfer, "https://" + graphHost + "/beta/users/" + percentEscape(address), token, options,
                      log) == 200) {
        cJSON *answer = parseAnswer(transfer);
        std::string displayName = CopyJsonMember(answer, "displayName", 500);
        userPrincipal = CopyJsonMember(answer, "userPrincipalName", 500);
        cJSON_Delete(answer);
        log.format("Logged on as user %s (%s)", displayName.c_str(), userPrincipal.c_str());
    }
    log.line("Attempting to get UPN Name");
    int status = getWithBearer(transfer,
                               "https://" + graphHost + "/v1.0/users?$filter=mail%20eq%20'" + filterLiteral(address) +
                                   "'&$select=userPrincipalName",
                               token, options, log);
    if (status != 200) {
        log.line("Unable to get UPN name, using default value");
        return userPrincipal.empty() ? address : userPrincipal;
    }
    cJSON *answer = parseAnswer(transfer);
    const cJSON *value = cJSON_GetObjectItem(answer, "value");
    if (!value) {
        cJSON_Delete(answer);
        log.line("Cannot get cjDrives");
        failed = true;
        return {};
    }
    std::string found = CopyJsonMember(cJSON_GetArrayItem(value, 0), "userPrincipalName", 250);
    cJSON_Delete(answer);
    if (found.empty()) {
        log.format("Unable to locate UPN for %s, using default value", address.c_str());
        return address;
    }
    return found;
}

void writeDebugFile(const DriveLookupOptions &options, const std::string &user, const TransferState &transfer,
                    ServiceLog &log) {
    cJSON *answer = parseAnswer(transfer);
    char *printed = answer ? cJSON_Print(answer) : nullptr;
    cJSON_Delete(answer);
    if (!printed)
        return;
    const std::string path = options.debugFolder + driveDebugFileName(user);
    std::error_code ignored;
    std::filesystem::create_directories(options.debugFolder, ignored);
    FileHandle file = openFile(path, "wb");
    bool written = file && std::fputs(printed, file.get()) >= 0 && std::fputc('\n', file.get()) != EOF;
    int writeError = errno;
    cJSON_free(printed);
    if (file && closeWritten(file) && written)
        log.format("QP Info: printed %s", path.c_str());
    else
        log.format("QP Warning: cannot write %s", pathReason(path, written ? errno : writeError).c_str());
}

} // namespace

std::string driveDebugFileName(const std::string &user) {
    std::string cleaned;
    for (char c : user)
        cleaned.push_back(c == '/' || c == '\\' ? '_' : c);
    for (std::size_t at = cleaned.find(".."); at != std::string::npos; at = cleaned.find("..", at))
        cleaned.replace(at, 2, "__");
    return "msdrives-" + cleaned + ".js";
}

int GetM365Drives(DriveLookup &lookup, const DriveLookupOptions &options, const platform::Settings &settings,
                  TransferState &transfer, ServiceLog &log) {
    const TransferOptions &transferOptions = options.signIn.transfer;
    log.format("Getting M365 drives for %s", lookup.user.c_str());
    const bool consumer = isConsumerMicrosoftAddress(lookup.user);
    if (!startSignInContext(transfer, transferOptions, log)) {
        log.line("QP Warning: Error in curl init");
        return 0;
    }
    ClosingTransferContext context(transfer);
    const MicrosoftCloud cloud = microsoftCloud(settings, lookup.cloud);
    const std::string token = graphToken(lookup, cloud, settings, transfer, transferOptions, log);
    if (token.empty())
        return 0;

    if (lookup.user.find('@') == std::string::npos) {
        log.line("Attempting to validate Microsoft drive");
        int status =
            getWithBearer(transfer, "https://" + cloud.graphHost + "/v1.0/drives/" + percentEscape(lookup.user), token,
                          transferOptions, log);
        if (status < 200 || status > 299)
            return 0;
        std::string drives = "documentLibrary|" + lookup.user;
        if (!fits(drives, "drives text", log))
            return 0;
        lookup.drives = std::move(drives);
        return 1;
    }

    bool failed = false;
    const std::string principal =
        principalName(lookup.user, cloud.graphHost, token, transfer, transferOptions, log, failed);
    if (failed)
        return 0;
    // A work account's drive is the user's own drive: Graph names it
    // /users/{principal}/drive.
    const std::string driveUrl =
        consumer ? "https://" + cloud.graphHost + "/v1.0/me/drive"
                 : "https://" + cloud.graphHost + "/v1.0/users/" + percentEscape(principal) + "/drive";
    int status = getWithBearer(transfer, driveUrl, token, transferOptions, log);
    if (status != 200) {
        log.format("Unable to locate drive data, error %d", status);
        return 0;
    }
    if (options.rcDebug)
        writeDebugFile(options, lookup.user, transfer, log);
    cJSON *answer = parseAnswer(transfer);
    const std::string id = CopyJsonMember(answer, "id", 1000);
    const std::string name = CopyJsonMember(answer, "name", 250);
    const std::string type = CopyJsonMember(answer, "driveType", 250);
    cJSON_Delete(answer);
    log.format("OneDrive: name=%s, type=%s, id=%s", name.c_str(), type.c_str(), id.c_str());
    if (id.empty()) {
        log.line("QP Info: unable to locate drive Id");
        return 0;
    }
    std::string drives = lookup.drives + type + "|" + id + ";";
    if (!fits(drives, "drives text", log))
        return 0;
    lookup.drives = std::move(drives);
    return 1;
}

} // namespace qp::engine
