// A minimal read-only SQLite file system over SDL's file streams, through
// which the shipped seed database is read wherever SDL can open files. It
// opens files for reading only and refuses every write and delete; the
// files it serves are immutable, so SQLite takes no locks and looks for no
// journal. A seed must therefore be in rollback-journal mode, not WAL.
#pragma once

namespace lumen::gfx {

inline constexpr const char* kSdlVfsName = "lumen_pipeline_cache_sdl_vfs";

// Registers the file system once per process (not as the default one);
// SQLite's result of that registration, the same on every call.
int register_sdl_vfs();

}  // namespace lumen::gfx
