// The root save and load, which drive every stateful unit in the fixed chunk
// order; requests and their service at the safepoint; the writer thread.
#include "runtime/services/savestate.h"

#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/cpu_ops.h"
#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/hw/audio_out.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/gx_fifo.h"
#include "runtime/hw/musyx.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/services/state_file.h"
#include "runtime/state.h"
#include "runtime/hw/hw_state.h"
#include "runtime/symbols.h"
#include "runtime/threads.h"
#include "runtime/user_dir.h"

namespace rt::state {
namespace {

constexpr size_t kWriterReserve = 0x3000000;  // 48 MiB: a save appends without reallocating
constexpr double kToastSeconds = 2.5;

struct Chunk {
    void (*save)(Writer&);
    void (*load)(Reader&);
};

// The fixed order of the payload; "END " follows the last.
const Chunk kChunks[] = {
    {memSaveState, memLoadState},
    {threadsSaveState, threadsLoadState},
    {cpuSaveState, cpuLoadState},
    {eventsSaveState, eventsLoadState},
    {hwSaveState, hwLoadState},
    {gxFifoSaveState, gxFifoLoadState},
    {musyxSaveState, musyxLoadState},
    {axSaveState, axLoadState},
    {hleSaveState, hleLoadState},
    {[](Writer& w) { host().gfxSaveState(w); }, [](Reader& r) { host().gfxLoadState(r); }},
    {[](Writer& w) { host().raSaveState(w); }, [](Reader& r) { host().raLoadState(r); }},
};

Writer s_writer;
u64 s_savedTb = 0;
std::vector<u8> s_loadPayload;
u64 s_loadSavedTb = 0;
int s_done = 0;  // what the root routine just finished: 1 a save, 2 a load
int s_doneSlot = 0;

Op s_op = Op::None;
int s_slot = 1;
std::string s_error;
std::thread s_writeThread;

void rootSave()
{
    s_writer.data.clear();
    if (s_writer.data.capacity() < kWriterReserve) {
        std::vector<u8> fresh;
        fresh.reserve(kWriterReserve);
        s_writer.data.swap(fresh);
    }
    s_savedTb = tbNow();
    for (const Chunk& chunk : kChunks)
        chunk.save(s_writer);
    s_writer.tag("END ");
    s_done = 1;
}

void rootLoad()
{
    Reader r(s_loadPayload, s64(tbNow() - s_loadSavedTb));
    for (const Chunk& chunk : kChunks)
        chunk.load(r);
    if (r.ok && r.tag("END ")) {
        s_done = 2;
        return;
    }
    // Every unit has been overwritten by now; there is nothing to go back to.
    fatal("save state %d did not fit this build's layout", s_doneSlot);
}

void message(const char* format, int slot)
{
    char text[96];
    std::snprintf(text, sizeof text, format, slot);
    host().toast(text, kToastSeconds);
}

// In an automated run the key stays with the states, away from the user's
// folder; otherwise it lives in the user folder, beside the states folder.
std::string keyPath()
{
    const std::string user = mods::automatedRun() ? std::string() : mods::userDir();
    return (user.empty() ? stateDir() + "/" : user) + "state.key";
}

const StateKey* installationKey()
{
    static StateKey s_key;
    static const bool s_have = [] {
        const std::string problem = loadOrCreateKey(keyPath(), s_key);
        if (!problem.empty())
            logf("state", "no save-state key: %s; states can be neither written nor loaded", problem.c_str());
        return problem.empty();
    }();
    return s_have ? &s_key : nullptr;
}

// Validates the slot's file into s_loadPayload; false (with the toast shown)
// when it cannot be loaded. Nothing of it may stay on the fiber's stack
// across the yield: a loaded state brings its own stack back.
bool prepareLoad(int slot)
{
    finishWrites();
    std::FILE* file = std::fopen(slotPath(slot).c_str(), "rb");
    Verdict verdict = Verdict::Good;
    if (file) {
        FileHeader header{};
        verdict = readStateFile(file, installationKey(), header, s_loadPayload);
        std::fclose(file);
        s_loadSavedTb = header.savedTb;
    }
    if (file && verdict == Verdict::Good)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "NO STATE IN SLOT %d", slot);
    s_error = file ? verdictMessage(verdict, slot) : text;
    logf("state", "%s", s_error.c_str());
    host().toast(s_error, kToastSeconds);
    return false;
}

struct WriteJob {
    FileHeader header;
    std::vector<u8> payload;
    std::string path;
    int slot;
    StateKey key;
};

void startWrite(int slot)
{
    WriteJob job{newHeader(s_savedTb), std::move(s_writer.data), slotPath(slot), slot, {}};
    s_writer.data = {};
    const StateKey* key = installationKey();
    if (!key) {
        logf("state", "slot %d: cannot write %s", slot, job.path.c_str());
        return;
    }
    job.key = *key;
    s_writeThread = std::thread([job = std::move(job)] {
        writeStateFile(job.path, job.slot, job.header, job.payload, job.key);
    });
}

// After the yield: what happened is known only from s_done, since after a
// load this runs in the service call in which the loaded state was saved.
void finishService()
{
    const int done = std::exchange(s_done, 0);
    if (done == 2) {
        std::vector<u8>().swap(s_loadPayload);
        host().gfxAfterLoad();
        audio::flush();
        hleAfterLoad();
        host().codepatchStateLoaded();
        host().raAfterLoad();
        g_irqPending.store(1, std::memory_order_relaxed);
        logf("state", "slot %d loaded", s_doneSlot);
        message("STATE %d LOADED", s_doneSlot);
    } else if (done == 1) {
        startWrite(s_doneSlot);
        logf("state", "slot %d saved", s_doneSlot);
        message("STATE %d SAVED", s_doneSlot);
    }
}

}  // namespace

void install() { setService(service); }

void request(Op op, int slot)
{
    if (slot < 1 || slot > kSlots)
        return;
    s_op = op;
    s_slot = slot;
    g_pending = true;
    g_irqPending.store(1, std::memory_order_relaxed);
}

void service(Ctx&)
{
    g_pending = false;
    const Op op = std::exchange(s_op, Op::None);
    s_doneSlot = s_slot;
    s_done = 0;
    if (op == Op::Load) {
        if (!prepareLoad(s_doneSlot))
            return;
        host().gpuDrain();
        threadsYieldToRoot(rootLoad);
    } else if (op == Op::Save) {
        if (host().cinematicSkip()) {
            host().toast("NO SAVE STATE BEFORE THE TITLE SCREEN", kToastSeconds);
            return;
        }
        finishWrites();
        threadsYieldToRoot(rootSave);
    } else {
        return;
    }
    finishService();
}

void finishWrites()
{
    if (s_writeThread.joinable())
        s_writeThread.join();
}

}  // namespace rt::state
