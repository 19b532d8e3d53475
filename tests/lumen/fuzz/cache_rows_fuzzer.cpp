// Feeds one input to the readers of the two cache databases. The first byte
// picks what the input is: the user's pipeline_cache.db as it lies on disk,
// the shipped seed file, patches to one stored row of a sound configuration
// (so that most inputs reach the checks rather than dying at the size
// test), dawn_cache.db as it lies on disk, or patches to the rows of a sound
// dawn_cache.db. Every GX configuration start-up accepts must go through
// both shader generators without stopping the program, since those stop it
// on values they cannot draw; every blob size the device cache answers must
// be safe to fill.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "lumen/config.h"
#include "lumen/draw/draw_submission.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/draw/pipeline_config.h"
#include "lumen/gpu/gpu_cache.h"
#include "lumen/gpu/pipeline_cache_db.h"
#include "lumen/gx/gx_state.h"
#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"
#include "lumen/shader/uber_shader.h"

namespace {

namespace fs = std::filesystem;
namespace gfx = lumen::gfx;
namespace gx = lumen::gx;

enum Form : u8 {
    UserFile = 0,
    SeedFile = 1,
    PatchedRow = 2,
    BlobFile = 3,
    PatchedBlobs = 4,
    FormCount = 5,
};

constexpr const char* kBlobKeys[] = {"shader", "pipeline", "empty", "noise"};

fs::path s_folder;
std::string s_folderText;

bool set_up()
{
    lumen::g_config.log_level = LUMEN_LOG_DEBUG;  // every message is formatted
    lumen::g_config.log_callback = [](LumenLogLevel, const char*, const char*, uint32_t) {};
    const fs::path shm = "/dev/shm";
    s_folder = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
               ("lumen-pipeline-rows-" + std::to_string(getpid()));
    fs::create_directories(s_folder);
    s_folderText = s_folder.string();
    lumen::g_config.cache_path = s_folderText.c_str();
    lumen::g_config.base_path = s_folderText.c_str();
    return true;
}

void clear_folder()
{
    for (const char* name : {"pipeline_cache.db", "pipeline_cache.db-wal", "pipeline_cache.db-shm",
                             "pipeline_cache.db-journal", "initial_pipeline_cache.db", "dawn_cache.db",
                             "dawn_cache.db-wal", "dawn_cache.db-shm", "dawn_cache.db-journal"})
        fs::remove(s_folder / name);
}

void write_file(const char* name, const uint8_t* data, size_t size)
{
    std::ofstream(s_folder / name, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

gx::PipelineConfig sound_config()
{
    gx::g_gxState = gx::GXState();
    gx::g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
    gx::g_gxState.vtxDesc[GX_VA_CLR0] = GX_DIRECT;
    gx::g_gxState.vtxDesc[GX_VA_TEX0] = GX_DIRECT;
    gx::PipelineConfig config;
    gx::populate_pipeline_config(config, GX_TRIANGLES, 0);
    return config;
}

// Byte 1: the shader type; bytes 2-5: the first frame; then (offset low,
// offset high, value) triples set bytes of a sound configuration.
void write_patched_row(const uint8_t* data, size_t size)
{
    if (!gfx::prepare_pipeline_cache_db())
        return;
    gfx::PipelineCacheWrite row;
    const gx::PipelineConfig gxConfig = sound_config();
    const gfx::clear::PipelineConfig clearConfig;
    row.type = size > 1 && data[1] & 1 ? gfx::ShaderType::Clear : gfx::ShaderType::GX;
    if (row.type == gfx::ShaderType::GX)
        row.config.assign(reinterpret_cast<const u8*>(&gxConfig), reinterpret_cast<const u8*>(&gxConfig + 1));
    else
        row.config.assign(reinterpret_cast<const u8*>(&clearConfig), reinterpret_cast<const u8*>(&clearConfig + 1));
    if (size >= 6)
        std::memcpy(&row.firstFrameUsed, data + 2, 4);
    for (size_t at = 6; at + 3 <= size; at += 3) {
        const size_t offset = (data[at] | data[at + 1] << 8) % row.config.size();
        row.config[offset] = data[at + 2];
    }
    std::memcpy(&row.configVersion, row.config.data(), 4);
    row.hash = 1;
    gfx::write_pipeline_cache_record(row);
    gfx::close_pipeline_cache_db();
}

// Start-up's GX step: the configurations a row brings must all generate.
void generate(std::span<const u8> bytes, u32)
{
    gx::PipelineConfig stored;
    std::memcpy(static_cast<void*>(&stored), bytes.data(), sizeof stored);
    gx::PipelineConfig remember[2];
    const int count = gfx::stored_gx_configs(stored, remember);
    for (int i = 0; i < count; ++i) {
        const gx::PipelineConfig& config = remember[i];
        for (u8 mode = 0; mode < 3; ++mode) {
            for (u32 normal : {gx::kNoNormalLocation, 1u}) {
                const std::string text =
                    config.variant == gx::kUberVariant
                        ? gx::build_uber_shader_source(config, gx::DstAlphaMode(mode), normal)
                        : gx::build_shader_source(config.shaderConfig, gx::DstAlphaMode(mode), normal);
                if (text.empty())
                    __builtin_trap();
            }
        }
    }
}

// A sound dawn_cache.db, then bytes 1.. as (row, column, 8-byte value)
// records: column 0 sets the size, 1 the compressed flag, 2 cuts the value
// to that many bytes.
void write_patched_blobs(const uint8_t* data, size_t size)
{
    const std::vector<u8> zeros(3000, 0);
    std::vector<u8> noise(700);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<u8>(i * 7919 >> 3);
    lumen::webgpu::store_to_cache("shader", 6, zeros.data(), zeros.size());
    lumen::webgpu::store_to_cache("pipeline", 8, zeros.data(), 100);
    lumen::webgpu::store_to_cache("empty", 5, nullptr, 0);
    lumen::webgpu::store_to_cache("noise", 5, noise.data(), noise.size());
    lumen::webgpu::cache_shutdown();
    sqlite3* db = nullptr;
    if (sqlite3_open((s_folder / "dawn_cache.db").c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    const char* const kUpdates[] = {
        "UPDATE cache SET size = ?1 WHERE rowid = ?2",
        "UPDATE cache SET compressed = ?1 WHERE rowid = ?2",
        "UPDATE cache SET value = substr(value, 1, ?1) WHERE rowid = ?2",
    };
    for (size_t at = 1; at + 10 <= size; at += 10) {
        sqlite3_int64 value;
        std::memcpy(&value, data + at + 2, 8);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, kUpdates[data[at + 1] % 3], -1, &update, nullptr);
        sqlite3_bind_int64(update, 1, value);
        sqlite3_bind_int64(update, 2, data[at] % 4 + 1);
        sqlite3_step(update);
        sqlite3_finalize(update);
    }
    sqlite3_close(db);
}

// What the device does with its cache: probes, fills a buffer of the size
// it was told, stores, and prunes.
void use_blob_cache()
{
    for (const char* key : kBlobKeys) {
        const size_t size = lumen::webgpu::load_from_cache(key, std::strlen(key), nullptr, 0);
        if (size > 64 << 20)
            __builtin_trap();  // only a contradicting row could claim that much
        std::vector<u8> buffer(size);
        lumen::webgpu::load_from_cache(key, std::strlen(key), buffer.data(), buffer.size());
    }
    const u8 value[64] = {};
    lumen::webgpu::store_to_cache("new", 3, value, sizeof value);
    lumen::webgpu::cache_prune();
    lumen::webgpu::cache_shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = set_up();
    (void)s_ready;
    if (size == 0 || size > 1 << 20)
        return -1;
    clear_folder();
    switch (data[0] % FormCount) {
    case UserFile: write_file("pipeline_cache.db", data + 1, size - 1); break;
    case SeedFile: write_file("initial_pipeline_cache.db", data + 1, size - 1); break;
    case PatchedRow: write_patched_row(data, size); break;
    case BlobFile: write_file("dawn_cache.db", data + 1, size - 1); break;
    case PatchedBlobs: write_patched_blobs(data, size); break;
    }
    if (data[0] % FormCount >= BlobFile) {
        use_blob_cache();
        return 0;
    }
    for (const u8 uberMode : {0, 1}) {
        gx::g_uberMode = uberMode;
        if (gfx::prepare_pipeline_cache_db() && gfx::prune_pipeline_cache_db()) {
            gfx::load_pipeline_cache_entries(gfx::ShaderType::Clear, gfx::clear::kConfigVersion,
                                             [](std::span<const u8>, u32) {});
            gfx::load_pipeline_cache_entries(gfx::ShaderType::GX, gx::kShaderConfigVersion, generate);
        }
        gfx::close_pipeline_cache_db();
    }
    gx::g_uberMode = 0;
    return 0;
}
