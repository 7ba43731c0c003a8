// Refresh tokens in the registry store.
#include "engine/signin/refresh_token_store.h"

#include "engine/utilities/scramble.h"

namespace qp::engine {

namespace {

// Keeps each account's refresh token as one text value under the same key in either hive. Callers
// pick the hive with readHive, build the value name with accountName and pass both to read; write
// takes no hive. Reading and writing must use the same name and form for a token to be found and
// understood.
std::string keyPath(RefreshTokenHive hive) {
    return std::string(hive == RefreshTokenHive::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
           kRefreshTokenKey;
}

} // namespace

RefreshTokenHive RefreshTokenStore::readHive(bool consoleJob, bool signInAllowed) {
    return consoleJob && !signInAllowed ? RefreshTokenHive::LocalMachine : RefreshTokenHive::CurrentUser;
}

std::string RefreshTokenStore::accountName(std::string_view address, bool trimmed) {
    // Only the end of the view moves; blanks inside or in front stay part of the name.
    if (trimmed)
        while (!address.empty() &&
               (address.back() == ' ' || address.back() == '\t' || address.back() == '\r' || address.back() == '\n'))
            address.remove_suffix(1);
    return std::string(address);
}

std::optional<std::string> RefreshTokenStore::read(std::string_view account, RefreshTokenHive hive,
                                                   RefreshTokenForm form) {
    std::optional<platform::RegistryValue> value = store_.getValue(keyPath(hive), std::string(account));
    // A value of another registry type counts as no token.
    if (!value || value->type != platform::RegistryValueType::Text || value->text.empty())
        return std::nullopt;
    // A value without the leading "~" is returned as it stands, even when the scrambled form is
    // asked for.
    if (form == RefreshTokenForm::Scrambled && value->text.front() == '~')
        return unscrambleText(value->text);
    return value->text;
}

Status RefreshTokenStore::write(std::string_view account, std::string_view token, RefreshTokenForm form) {
    std::string data = form == RefreshTokenForm::Scrambled ? scrambleText(token) : std::string(token);
    return store_
        .setValue(keyPath(RefreshTokenHive::CurrentUser), std::string(account),
                  platform::RegistryValue::fromText(std::move(data)))
        .withContext("cannot store the refresh token of " + std::string(account));
}

} // namespace qp::engine
