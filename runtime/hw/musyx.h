// High-level emulation of the MusyX sound program, for games whose symbol
// table has no AXInit. It shares the mail protocol, the voice renderer and
// the output blocks of the AX emulation; what sets it apart are studios:
// each studio's voices are mixed and uploaded for the CPU's effects, read
// back into the output mix or mixed into another studio next frame, and in
// Pro Logic II mode each studio carries its rear signal along.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

bool musyxDspMail(u32 mail, u32& reply);
const s16* musyxDiscreteBlock(const u8* block, u32 frames);
std::string musyxDspStats();

void musyxSaveState(state::Writer& w);
void musyxLoadState(state::Reader& r);

}  // namespace rt
