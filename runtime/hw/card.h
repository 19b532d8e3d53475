// The memory cards: the card's flash command protocol over a raw image of
// the whole card in host memory, written back to the image file whenever it
// changed. Slot A holds the player's saves; slot B stays empty.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt {

// The image file of a slot: QX_CARD_A, else "saves/GKVEQ9_A.raw" when it
// exists in the working folder, else that name in the user folder. Empty for
// slot B.
std::string cardImagePath(int slot);
// Writes back pending changes and copies the card's image; false when the
// slot has no card.
bool cardCurrentImage(int slot, std::vector<u8>& out);
// Stops the write-back (before something else replaces the image file); the
// game goes on with the card in memory.
void cardDetach(int slot);
// Undoes cardDetach when the image file could not be replaced after all, so
// that the game's saves are written again.
void cardReattach(int slot);
// Writes back both slots now and waits for the bytes to reach the disk.
void cardFlushNow();
// Card commands completed since start.
u32 cardCommandCount();

// The EXI bus's side of a card (slot = channel 0 or 1).
bool cardPresent(int slot);
void cardSelect(int slot);
void cardDeselect(int slot);
// Exchanges n bytes: sends send[i] (0 when send is null) and stores the
// card's replies in reply (when not null).
void cardExchange(int slot, const u8* send, u8* reply, u32 n);

}  // namespace rt
