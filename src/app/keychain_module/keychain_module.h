#pragma once

#include "tl_secrets/credential_store.h"

namespace tl {

// The credential store's module, beside the library that uses it: what needs
// QtKeychain, loaded with the store's first call. Its one entry makes a
// store that waits at most `patienceMs` for each answer; the caller owns it.
inline constexpr char kKeychainModuleName[] = "tillora_keychain";
inline constexpr char kKeychainModuleEntry[] = "tl_keychain_module";
using KeychainModuleEntry = CredentialStore *(*)(long long patienceMs);

} // namespace tl
