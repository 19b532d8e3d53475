// The save-state key file and the tag of a state.
#include "runtime/services/state_key.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rt::state {
namespace {

std::string systemError(const std::string& what, const std::string& path)
{
    return what + " " + path + " (" + std::strerror(errno) + ")";
}

// Reads exactly one key; a file of another size is not a key.
std::string readKey(const std::string& path, StateKey& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return systemError("cannot open", path);
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(key.size()))
        problem = path + " is not a save-state key (32 bytes)";
    else if (::read(fd, key.data(), key.size()) != ssize_t(key.size()))
        problem = systemError("cannot read", path);
    // Whoever can read the key can make states this program loads.
    if (problem.empty() && (st.st_mode & 077))
        ::fchmod(fd, 0600);
    ::close(fd);
    return problem;
}

// Written to a private sibling and linked into place, so two programs
// starting at once end up with the same key and a cut write leaves no key.
std::string createKey(const std::string& path)
{
    StateKey fresh;
    if (::getrandom(fresh.data(), fresh.size(), 0) != ssize_t(fresh.size()))
        return std::string("no random bytes for a save-state key (") + std::strerror(errno) + ")";
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("cannot write", tmp);
    const bool written = ::write(fd, fresh.data(), fresh.size()) == ssize_t(fresh.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return systemError("cannot write", tmp);
    }
    const bool placed = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST ||
                        (errno != ENOENT && ::rename(tmp.c_str(), path.c_str()) == 0);
    const std::string problem = placed ? "" : systemError("cannot write", path);
    ::unlink(tmp.c_str());
    return problem;
}

}  // namespace

bool hmacSha256(std::span<const u8> key, std::initializer_list<std::span<const u8>> parts, StateTag& tag)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    size_t length = 0;
    bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1;
    for (std::span<const u8> part : parts)
        ok = ok && EVP_MAC_update(ctx, part.data(), part.size()) == 1;
    ok = ok && EVP_MAC_final(ctx, tag.data(), &length, tag.size()) == 1 && length == tag.size();
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

bool sameTag(const StateTag& a, const StateTag& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

std::string loadOrCreateKey(const std::string& path, StateKey& key)
{
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        const std::string problem = createKey(path);
        if (!problem.empty())
            return problem;
    }
    return readKey(path, key);
}

}  // namespace rt::state
