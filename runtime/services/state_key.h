// The installation's save-state key. A state holds host stacks and resume
// points, so loading one made elsewhere could run any code: every state file
// carries an HMAC-SHA256 tag over its header and payload, keyed by 32 random
// bytes kept owner-only in the user folder, and only states whose tag this
// key reproduces are loaded.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>

#include "runtime/types.h"

namespace rt::state {

using StateKey = std::array<u8, 32>;
using StateTag = std::array<u8, 32>;

// HMAC-SHA256 of the concatenated parts (OpenSSL's libcrypto); false when
// the library could not compute it, and then no tag may be trusted.
bool hmacSha256(std::span<const u8> key, std::initializer_list<std::span<const u8>> parts, StateTag& tag);
// Compares in constant time.
bool sameTag(const StateTag& a, const StateTag& b);

// Reads the key at path, or makes one there (mode 0600) when there is no
// file. Returns why there is no key, or "" when key was filled.
std::string loadOrCreateKey(const std::string& path, StateKey& key);

}  // namespace rt::state
