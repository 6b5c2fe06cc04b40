#pragma once

// The part of `check` about connected accounts: whether the secret store answers, and for each linked
// account what it may do and whether its grant still works.

#include <iosfwd>

#include "accounts/connect.hpp"
#include "core/config.hpp"
#include "platform/secret_store.hpp"

namespace ferrowin::app {

// Prints the secret store's state and one line per linked account to `out`. Each Google account's
// grant is tried for a fresh access token, and its reconnect mark set to what that showed. Never
// throws: a problem is printed on the account's line.
void print_accounts(const core::Config& cfg, const platform::SecretStore& secrets,
                    const accounts::Connect& connect, std::ostream& out);

}  // namespace ferrowin::app
