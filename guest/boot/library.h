// Console-library routines that the boot program calls at addresses no file
// gives. Each is a host routine of our own doing the least its callers rely
// on, mostly through the same hardware registers the library would program,
// so the emulated devices answer them as they answer guest code. Library
// routines whose addresses are known are called as guest functions instead.
#pragma once

#include "guest/common/host_routine.h"

namespace lib {

// OS.
extern const guest::HostRoutine OsGetCurrentThread;       // -> the running OS thread record
extern const guest::HostRoutine OsICacheInvalidateRange;  // (address, length)
extern const guest::HostRoutine OsGetTick;                // -> low word of the time base
extern const guest::HostRoutine OsGetProgressiveMode;     // -> 1 when the settings' progressive flag is set
extern const guest::HostRoutine OsSetProgressiveMode;     // (flag): stores it in the settings
extern const guest::HostRoutine OsGetResetButton;         // -> 1 while the reset switch is held
extern const guest::HostRoutine OsFatal;                  // (foreground, background, text): does not return
extern const guest::HostRoutine OsMutexInit;              // (mutex)
extern const guest::HostRoutine OsMutexLock;              // (mutex): its owner may lock it again
extern const guest::HostRoutine OsMutexUnlock;            // (mutex)
extern const guest::HostRoutine OsCreateHeap;             // (start, end) -> heap handle, 0 when too small
extern const guest::HostRoutine OsHeapAlloc;              // (heap, size) -> block or 0
extern const guest::HostRoutine OsHeapFree;               // (heap, block)
extern const guest::HostRoutine OsHeapDump;               // (heap): its blocks to the log

// Disc.
extern const guest::HostRoutine DvdReadPrio;               // (file info, buffer, length, offset, priority) -> bytes or < 0
extern const guest::HostRoutine DvdSetAutoFatalMessaging;  // (on)

// Video.
extern const guest::HostRoutine ViGetDtvStatus;  // -> 1 when a component cable is attached
extern const guest::HostRoutine ViSetBlack;      // (black)
extern const guest::HostRoutine ViFlush;

// Controllers.
extern const guest::HostRoutine PadRead;   // (four PADStatus records) -> mask of channels read
extern const guest::HostRoutine PadReset;  // (channel mask, bit 31 = channel 0)

// ARAM.
extern const guest::HostRoutine ArGetBaseAddress;  // -> first ARAM byte left to the program
extern const guest::HostRoutine ArStartDma;        // (direction, main address, ARAM address, length)
extern const guest::HostRoutine ArGetDmaStatus;    // -> nonzero while a DMA runs
extern const guest::HostRoutine ArGetInterrupt;    // -> nonzero while the ARAM interrupt flag is set
extern const guest::HostRoutine ArClearInterrupt;

// Graphics.
extern const guest::HostRoutine GfxGetGpStatus;  // (five byte pointers): overflow, underflow, read idle, command idle, breakpoint
extern const guest::HostRoutine TplInitTexObj;   // (texture file, texture object, image index)

}  // namespace lib
