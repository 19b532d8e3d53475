// The bridge's part of a save state: the register shadows and palette loads
// (chunk "GFX "), replayed into the renderer through the command path after
// a load so that it ends up in the state the guest had programmed. The GPU
// state itself is never saved: all of it can be rebuilt.
#pragma once

namespace rt::state {
struct Writer;
struct Reader;
}  // namespace rt::state

namespace rt::gfx {

void bridgeSaveState(state::Writer& w);
// A short or foreign chunk zero-fills what is missing and clears the
// reader's ok flag; it never stops the load.
void bridgeLoadState(state::Reader& r);
// Called once every chunk was read.
void bridgeAfterLoad();

}  // namespace rt::gfx
