// The "HW  " save-state chunk: every register and timing word of the
// console's devices and the whole of ARAM, so that a loaded state goes on
// exactly where the guest was. The memory cards' contents stay the files';
// the GX FIFO has a chunk of its own.
#pragma once

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

void hwSaveState(state::Writer& w);
// A wrong tag or a missing or impossible field clears the reader's ok flag
// and leaves every field not read at 0; the frame-buffer list and the DSP
// mail queue stay as they are when their count is impossible, and ARAM when
// the state's ARAM size is not this build's.
void hwLoadState(state::Reader& r);

}  // namespace rt
