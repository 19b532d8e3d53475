// The self-update's install: the checksum list (and its signature, when the
// build carries a release key), the download next to the running AppImage,
// its size and SHA-256, and the rename over the old one. Until that rename
// the running AppImage is not touched, and every failure deletes the download.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/services/http.h"
#include "runtime/services/update.h"
#include "runtime/services/update_release.h"
#include "runtime/user_dir.h"

#ifndef QX_UPDATE_SIGNING_KEY
#define QX_UPDATE_SIGNING_KEY ""
#endif

namespace rt::update {
namespace {

// Files are hashed in blocks of 1 MiB, so an AppImage is never held in memory whole.
constexpr size_t kHashBlock = 1048576;
constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr const char* kNoteName = "updated-from.txt";

std::string s_signingKey = QX_UPDATE_SIGNING_KEY;

// This and PublicKey are deleters for unique_ptr, so every early return frees the OpenSSL objects.
struct DigestContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PublicKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Failed is one of the states install() accepts, so the user can try again. The caller deletes the
// download beforehand and returns afterwards.
void fail(const std::string& text)
{
    logf("update", "failed: %s", text.c_str());
    set([&](Status& s) {
        s.state = State::Failed;
        s.error = text;
    });
}

std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().native(); }

// The note for the next start, replaced whole.
void writeNote()
{
    if (mods::automatedRun())
        return;
    const std::string dir = mods::userDir();
    if (dir.empty())
        return;
    const std::string note = dir + kNoteName;
    const std::string tmp = note + ".tmp";
    std::FILE* file = std::fopen(tmp.c_str(), "wbe");
    if (!file)
        return;
    // The version still running here is the one the next start reports as the version it was
    // updated from.
    const std::string text = version();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose() comes first so that it runs in every case, and because buffered data may fail to
    // reach the file only then. A failure costs just the notice at the next start, not the update.
    if (std::fclose(file) != 0 || !written || std::rename(tmp.c_str(), note.c_str()) != 0)
        std::remove(tmp.c_str());
}

// Runs with the state at Downloading, and each way out leaves it at Failed or Installed. The order
// matters: the expected checksum and its signature are settled before the download file is opened,
// and the rename comes after every check.
void installWorker()
{
    Release release;
    std::string asset;
    {
        // Copied under the lock, so a check that finishes meanwhile cannot change the release
        // halfway through this install.
        std::lock_guard lock(statusMutex());
        release = releaseLocked();
        asset = statusLocked().asset;
    }
    const std::string target = restartProgram();

    http::Request sumsRequest;
    sumsRequest.url = release.sumsUrl;
    sumsRequest.userAgent = userAgent();
    const http::Response sums = http::fetch(sumsRequest);
    // Empty when the request failed, the list was empty or it does not name the asset; all of
    // these stop the install, as there would be nothing to compare the download with.
    const std::string expected =
        sums.ok && sums.status == 200 && !sums.body.empty() ? checksumFor(sums.body, asset) : std::string();
    if (expected.empty()) {
        fail("The release's checksum list could not be read. Try again later, or download it from the release page.");
        return;
    }
    if (!signingKey().empty()) {
        http::Request signatureRequest;
        signatureRequest.url = release.signatureUrl;
        signatureRequest.userAgent = userAgent();
        const http::Response signature = http::fetch(signatureRequest);
        // The signature covers the list exactly as received, so the body has to be passed on
        // unchanged. It is the same body the expected checksum was taken from.
        if (!signature.ok || signature.status != 200 || !signatureMatches(sums.body, signature.body, signingKey())) {
            fail("The release's checksum list is not signed by the project's key. Download it from the release page.");
            return;
        }
        logf("update", "checksum list signed with the release key");
    }

    // In the same folder as the target, because rename() replaces a file in one step only within a
    // file system.
    const std::string download = target + ".download";
    std::FILE* file = std::fopen(download.c_str(), "wbe");
    if (!file) {
        fail("Quellbrook Recomp cannot write next to its AppImage (" + folderOf(target) +
             "). Download the update from the release page.");
        return;
    }
    logf("update", "downloading %s", asset.c_str());

    // A body longer than the release says (or than any AppImage) is cut off.
    const u64 limit = release.assetSize ? release.assetSize : kMaxAssetSize;
    bool tooLong = false;
    http::Request assetRequest;
    assetRequest.url = release.assetUrl;
    assetRequest.userAgent = userAgent();
    assetRequest.timeout = 0;
    assetRequest.file = file;
    assetRequest.progress = [&](u64 received, u64 total) {
        set([&](Status& s) {
            s.received = received;
            s.total = total ? total : release.assetSize;
        });
        // Kept outside the callback because the checks after the transfer need it too. With a
        // release size of 100, the report of 101 received bytes sets it.
        tooLong = received > limit;
        return !tooLong;
    };
    const http::Response got = http::fetch(assetRequest);
    // On disk before it can replace anything.
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    struct stat st {};
    const bool sized = ::stat(download.c_str(), &st) == 0;
    const u64 size = sized ? u64(st.st_size) : 0;
    // The size is taken from the closed file, so a body that ended early is caught as well. When
    // the release gave no size, only the checksum can tell.
    if (tooLong || !got.ok || !flushed || !closed || got.status != 200 || !sized ||
        (release.assetSize != 0 && size != release.assetSize)) {
        std::remove(download.c_str());
        // A transfer or disk error reads as a stopped download; a wrong status, a wrong size or an
        // overlong body reads as incomplete.
        fail(!tooLong && (!got.ok || !flushed || !closed) ? "The download stopped (no connection?). Try again."
                                                           : "The download was incomplete. Try again.");
        return;
    }

    set([](Status& s) { s.state = State::Verifying; });
    // Hashes the file as read back from disk, not the bytes as they arrived. A read failure gives
    // "", which cannot equal the expected text because that is not empty here.
    const std::string checksum = sha256File(download);
    if (checksum != expected) {
        logf("update", "checksum %s, expected %s", checksum.c_str(), expected.c_str());
        std::remove(download.c_str());
        fail("The download does not match the release's checksum. Try again.");
        return;
    }
    logf("update", "%s: %llu bytes, checksum matches", asset.c_str(), static_cast<unsigned long long>(size));

    ::chmod(download.c_str(), 0755);
    // The mode was set beforehand, so the new file is executable from the moment it carries the
    // target's name. The running program keeps the old file open, and its data stays until that is
    // closed.
    if (std::rename(download.c_str(), target.c_str()) != 0) {
        std::remove(download.c_str());
        fail("Could not replace the AppImage (" + target + "). Download it from the release page.");
        return;
    }
    logf("update", "%s replaced", target.c_str());
    // Written only after the replacement succeeded and before Installed is shown, so a restart
    // from the menu finds it.
    writeNote();
    set([](Status& s) { s.state = State::Installed; });
}

}  // namespace

// The test and the move to Downloading happen under one lock, so of two calls at once only the
// first starts a worker.
void install()
{
    bool start = false;
    set([&](Status& s) {
        if (!s.installable || (s.state != State::Available && s.state != State::Failed))
            return;
        s.state = State::Downloading;
        s.error.clear();
        s.received = s.total = 0;
        start = true;
    });
    if (start)
        std::thread(installWorker).detach();
}

// For "a.AppImage", 10 characters, a matching line has 75 or 76: 64 of checksum, one or two
// separators and the name. The length keeps a longer name with the same ending, such as
// "old-a.AppImage", from matching. If several lines fit, the last one counts.
std::string checksumFor(const std::string& list, const std::string& asset)
{
    std::string found;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        // sha256sum writes the checksum, a space, a space or "*", the name.
        const bool sized = line.size() == asset.size() + 65 || line.size() == asset.size() + 66;
        if (line.find(' ') == 64 && sized && endsWith(line, asset))
            found = line.substr(0, 64);
        // Steps past the newline; after the last line this goes beyond the list's size and ends
        // the loop, also for an empty list.
        start = end + 1;
    }
    return found;
}

std::string sha256File(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return {};
    std::unique_ptr<EVP_MD_CTX, DigestContext> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<u8> block(kHashBlock);
    for (size_t n; ok && (n = std::fread(block.data(), 1, block.size(), file)) > 0;)
        ok = EVP_DigestUpdate(ctx.get(), block.data(), n) == 1;
    // fread() returns 0 both at the end and on an error; without this test a partly read file
    // would get a checksum.
    ok = ok && !std::ferror(file);
    std::fclose(file);
    u8 digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

const std::string& signingKey() { return s_signingKey; }

bool signatureMatches(const std::string& data, const std::string& signature, const std::string& keyHex)
{
    // The signature has to be the 64 raw bytes; a text encoding of it or a trailing newline is
    // refused by its length.
    if (keyHex.size() != 2 * kKeyBytes || signature.size() != kSignatureBytes)
        return false;
    u8 raw[kKeyBytes];
    for (size_t i = 0; i < kKeyBytes; ++i) {
        const int high = hexDigit(keyHex[2 * i]), low = hexDigit(keyHex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // "1f" gives 1 and 15, which join to 31.
        raw[i] = u8(high << 4 | low);
    }
    std::unique_ptr<EVP_PKEY, PublicKey> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, kKeyBytes));
    std::unique_ptr<EVP_MD_CTX, DigestContext> ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so no digest is named and the data is verified in one call.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; a mismatch gives 0 and other errors may be negative, which would count
    // as true without the comparison.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const u8*>(signature.data()), signature.size(),
                            reinterpret_cast<const u8*>(data.data()), data.size()) == 1;
}

void setSigningKeyForTesting(const std::string& keyHex) { s_signingKey = keyHex; }

}  // namespace rt::update
