// Inside the self-update: the release the check found, shared with the
// install under one mutex, and the pieces of the check and the install that
// tests reach.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/services/update.h"
#include "runtime/types.h"

namespace rt::update {

// One integer per dot-separated part, after an optional leading "v".
std::vector<u64> parseVersion(const std::string& text);
// Compared part by part, the shorter padded with zeros.
bool isNewer(const std::string& latest, const std::string& running);

// Larger AppImages are not installed: a release answer or a server that
// claims more is wrong.
constexpr u64 kMaxAssetSize = u64(1) << 30;
constexpr const char* kSumsName = "SHA256SUMS.txt";
// A detached Ed25519 signature of the checksum list, checked when the build
// carries a release signing key.
constexpr const char* kSignatureName = "SHA256SUMS.txt.sig";

// The release found by the last successful check: what install() fetches.
struct Release {
    std::string assetUrl, sumsUrl, signatureUrl;
    u64 assetSize = 0;
};

// Guards the status and the release.
std::mutex& statusMutex();
Status& statusLocked();
Release& releaseLocked();
// Applies a change to the status under the mutex.
void set(const std::function<void(Status&)>& change);
std::string userAgent();
// Downloads go over HTTPS; plain HTTP only between loopback addresses, when
// the release answer itself came from one (tests).
bool allowedUrl(const std::string& url);

// The checksum of `asset` in a list written by sha256sum, or "".
std::string checksumFor(const std::string& list, const std::string& asset);
// Lower-case hexadecimal; "" when the file cannot be read.
std::string sha256File(const std::string& path);
// The release signing key of the build: 64 hexadecimal digits of an Ed25519
// public key, or "" when none is configured (no signature is then asked for).
const std::string& signingKey();
bool signatureMatches(const std::string& data, const std::string& signature, const std::string& keyHex);

// For tests: the release API's address (a loopback server), the signing
// key, and a hook that sees every change of the state.
void setReleaseApiForTesting(const std::string& url);
void setSigningKeyForTesting(const std::string& keyHex);
void setStateHookForTesting(void (*hook)(State state));

}  // namespace rt::update
