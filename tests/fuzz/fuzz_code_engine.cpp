// Runs every code of an arbitrary codes.ini text through the engines against
// guest memory, as the boot pass does (PowerPC blocks are placed, not run):
// whatever the codes name, no access may fault, touch a hardware register or
// run without end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/game/code_engine.h"
#include "runtime/game/gecko.h"
#include "runtime/game/guest_peek_poke.h"
#include "runtime/mem.h"
#include "runtime/vm.h"

namespace {

// Two window pages present (one of them only for reading), the rest absent.
u8 s_pages[2][0x1000];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!rt::memInit())
        std::abort();
    const u32 page = (0x7F008000 - rt::kVmBase) >> 12;
    rt::g_vmRead[page] = rt::g_vmWrite[page] = s_pages[0];
    rt::g_vmRead[page + 1] = s_pages[1];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<rt::mods::Code> codes;
    rt::mods::parseCodeIni(std::string(reinterpret_cast<const char*>(data), size), codes);
    rt::mods::GeckoEngine gecko;
    for (const rt::mods::Code& code : codes) {
        switch (code.kind) {
        case rt::mods::kPatch: rt::mods::runPatch(code); break;
        case rt::mods::kActionReplay: rt::mods::runActionReplay(code); break;
        default: gecko.run(code, true); break;
        }
    }
    std::memset(s_pages[1], 0xA5, 4);
    if (rt::peek32(0x7F009000) != 0xA5A5A5A5u)
        std::abort();
    return 0;
}
