/*
 * Lets SQLite read a database through SDL streams. After register_sdl_vfs has put s_vfs on
 * SQLite's list, opening a file by that name leads to sdl_vfs_open, which fills the SdlFile memory
 * SQLite supplies with a method table and a stream. Reads, size queries and the close then come in
 * through that table and find the stream in the same memory. Calls that would change a file answer
 * SQLITE_READONLY, while locks and syncs succeed without doing anything. Randomness, sleep and the
 * clock are passed to the file system that was SQLite's default at registration.
 */
#include "lumen/gpu/sdl_vfs.h"

#include <SDL3/SDL_iostream.h>
#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace lumen::gfx {
namespace {

constexpr int kMaxPathname = 4096;
constexpr int kSectorSize = 4096;
constexpr double kUnixEpochJulianDay = 2440587.5;

// SQLite allocates szOsFile bytes for each file and uses them as a sqlite3_file, whose one member
// is the methods pointer. That pointer must therefore stay first here; our own state may only
// follow it.
struct SdlFile {
    const sqlite3_io_methods* methods;
    SDL_IOStream* stream;
};
static_assert(sizeof(SdlFile) == 16);

SDL_IOStream* stream_of(sqlite3_file* file)
{
    return reinterpret_cast<SdlFile*>(file)->stream;
}

sqlite3_vfs* default_vfs(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int sdl_vfs_close(sqlite3_file* file)
{
    SDL_CloseIO(stream_of(file));
    reinterpret_cast<SdlFile*>(file)->stream = nullptr;
    return SQLITE_OK;
}

// SDL_ReadIO may deliver less than asked, so the loop goes on until the amount is full or nothing
// more comes. Asking for 100 bytes at offset 4050 of a 4096-byte file yields 46 bytes, then a zero
// count at the end: the other 54 bytes are zeroed and the result is a short read, not a failure.
int sdl_vfs_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    if (amount < 0 || offset < 0)
        return SQLITE_IOERR_READ;
    SDL_IOStream* stream = stream_of(file);
    if (SDL_SeekIO(stream, offset, SDL_IO_SEEK_SET) < 0)
        return SQLITE_IOERR_SEEK;
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < static_cast<size_t>(amount)) {
        const size_t got = SDL_ReadIO(stream, bytes + done, static_cast<size_t>(amount) - done);
        if (got == 0) {
            // A zero count means either the end of the file or an error, and only the stream's
            // status tells them apart.
            if (SDL_GetIOStatus(stream) != SDL_IO_STATUS_EOF)
                return SQLITE_IOERR_READ;
            // SQLite expects the unread rest zeroed on a short read.
            std::memset(bytes + done, 0, static_cast<size_t>(amount) - done);
            return SQLITE_IOERR_SHORT_READ;
        }
        done += got;
    }
    return SQLITE_OK;
}

int sdl_vfs_write(sqlite3_file*, const void*, int, sqlite3_int64)
{
    return SQLITE_READONLY;
}

int sdl_vfs_truncate(sqlite3_file*, sqlite3_int64)
{
    return SQLITE_READONLY;
}

int sdl_vfs_sync(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int sdl_vfs_file_size(sqlite3_file* file, sqlite3_int64* size)
{
    if (!size)
        return SQLITE_IOERR_FSTAT;
    const Sint64 bytes = SDL_GetIOSize(stream_of(file));
    if (bytes < 0)
        return SQLITE_IOERR_FSTAT;
    *size = bytes;
    return SQLITE_OK;
}

int sdl_vfs_lock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int sdl_vfs_unlock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int sdl_vfs_check_reserved_lock(sqlite3_file*, int* reserved)
{
    if (reserved)
        *reserved = 0;
    return SQLITE_OK;
}

// The 0 written for the first two codes means that no lock is held and that the file has not
// moved. SQLITE_NOTFOUND tells SQLite that a code is not handled here.
int sdl_vfs_file_control(sqlite3_file*, int op, void* arg)
{
    switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
    case SQLITE_FCNTL_HAS_MOVED:
        if (arg)
            *static_cast<int*>(arg) = 0;
        return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT: return SQLITE_OK;
    default: return SQLITE_NOTFOUND;
    }
}

int sdl_vfs_sector_size(sqlite3_file*)
{
    return kSectorSize;
}

int sdl_vfs_device_characteristics(sqlite3_file*)
{
    return SQLITE_IOCAP_IMMUTABLE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN;
}

// Version 1 ends the table at the device characteristics, so SQLite does not call the
// shared-memory and mapping entries that are null below.
const sqlite3_io_methods SdlVfsIoMethods = {
    1,
    sdl_vfs_close,
    sdl_vfs_read,
    sdl_vfs_write,
    sdl_vfs_truncate,
    sdl_vfs_sync,
    sdl_vfs_file_size,
    sdl_vfs_lock,
    sdl_vfs_unlock,
    sdl_vfs_check_reserved_lock,
    sdl_vfs_file_control,
    sdl_vfs_sector_size,
    sdl_vfs_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The flags must hold READONLY without READWRITE, so a connection has to be opened with
// SQLITE_OPEN_READONLY. SQLite passes a null name for a temporary file, and that is refused too.
int sdl_vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* sdl = reinterpret_cast<SdlFile*>(file);
    sdl->methods = nullptr;  // SQLite closes only files whose open succeeded
    sdl->stream = nullptr;
    if (!name || (flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE)) != SQLITE_OPEN_READONLY)
        return SQLITE_CANTOPEN;
    sdl->stream = SDL_IOFromFile(name, "rb");
    if (!sdl->stream)
        return SQLITE_CANTOPEN;
    sdl->methods = &SdlVfsIoMethods;
    if (outFlags)
        *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

int sdl_vfs_delete(sqlite3_vfs*, const char*, int)
{
    return SQLITE_READONLY;
}

// Existence is tested by opening the file, so one that exists but cannot be opened counts as
// missing. A question about write access is answered with 0 without touching the file.
int sdl_vfs_access(sqlite3_vfs*, const char* name, int check, int* result)
{
    if (!result)
        return SQLITE_IOERR_ACCESS;
    *result = 0;
    if (!name || check == SQLITE_ACCESS_READWRITE)
        return SQLITE_OK;
    if (SDL_IOStream* stream = SDL_IOFromFile(name, "rb")) {
        SDL_CloseIO(stream);
        *result = 1;
    }
    return SQLITE_OK;
}

// The name is passed on unchanged, leaving SDL to resolve a relative path. The terminator must fit
// as well: a size of 8 takes a name of 7 bytes, not 8.
int sdl_vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    if (!name || !out || size < 1)
        return SQLITE_CANTOPEN;
    const size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

void* sdl_vfs_dl_open(sqlite3_vfs*, const char*)
{
    return nullptr;
}

void sdl_vfs_dl_error(sqlite3_vfs*, int size, char* message)
{
    if (message && size > 0)
        sqlite3_snprintf(size, message, "%s", "Dynamic loading is unsupported");
}

void (*sdl_vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void)
{
    return nullptr;
}

void sdl_vfs_dl_close(sqlite3_vfs*, void*) {}

int sdl_vfs_randomness(sqlite3_vfs* vfs, int size, char* out)
{
    // The fallback is handed its own pointer, not `vfs`, because its functions may read their own
    // fields from it.
    if (sqlite3_vfs* fallback = default_vfs(vfs))
        return fallback->xRandomness(fallback, size, out);
    std::memset(out, 0, static_cast<size_t>(size));
    return size;
}

int sdl_vfs_sleep(sqlite3_vfs* vfs, int microseconds)
{
    if (sqlite3_vfs* fallback = default_vfs(vfs))
        return fallback->xSleep(fallback, microseconds);
    return microseconds;
}

int sdl_vfs_current_time(sqlite3_vfs* vfs, double* now)
{
    if (sqlite3_vfs* fallback = default_vfs(vfs))
        return fallback->xCurrentTime(fallback, now);
    *now = kUnixEpochJulianDay;
    return SQLITE_OK;
}

int sdl_vfs_get_last_error(sqlite3_vfs*, int, char*)
{
    return 0;
}

// Neither const nor local: SQLite links the registered struct into its list through the struct's
// own next pointer and keeps using it afterwards.
sqlite3_vfs s_vfs = {
    1,
    sizeof(SdlFile),
    kMaxPathname,
    nullptr,
    kSdlVfsName,
    nullptr,
    sdl_vfs_open,
    sdl_vfs_delete,
    sdl_vfs_access,
    sdl_vfs_full_pathname,
    sdl_vfs_dl_open,
    sdl_vfs_dl_error,
    sdl_vfs_dl_sym,
    sdl_vfs_dl_close,
    sdl_vfs_randomness,
    sdl_vfs_sleep,
    sdl_vfs_current_time,
    sdl_vfs_get_last_error,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::once_flag s_registered;
int g_sdlVfsRegisterResult = 1;

}  // namespace

int register_sdl_vfs()
{
    std::call_once(s_registered, [] {
        // The default is looked up before registering, so that the fallback is a file system other
        // than this one, and it is in place before SQLite can call in here.
        s_vfs.pAppData = sqlite3_vfs_find(nullptr);
        g_sdlVfsRegisterResult = sqlite3_vfs_register(&s_vfs, 0);
    });
    return g_sdlVfsRegisterResult;
}

}  // namespace lumen::gfx
