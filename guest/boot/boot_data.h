// Words of the boot program's data and of the console's low memory at fixed
// guest addresses, as the boot program's loader, screens, disc monitor and
// services read and write them. Records laid over memory have headers of
// their own; the values of initialised data come from the disc.
#pragma once

#include "runtime/types.h"

namespace boot {

// Console OS low memory.
constexpr u32 kCurrentContextPhysical = 0x800000C0;  // physical address of the current OS context
constexpr u32 kCurrentContext = 0x800000D4;          // the current OS context
constexpr u32 kActiveThreadQueue = 0x800000DC;  // head of the OS list of active threads
constexpr u32 kCurrentThread = 0x800000E4;      // the running OS thread record
constexpr u32 kDsiVector = 0x80000300;
constexpr u32 kIsiVector = 0x80000400;

// The game's language (u8), and the codes it takes.
constexpr u32 kLanguage = 0x801E8018;
namespace Language {
constexpr u32 kEnglish = 1;
constexpr u32 kFrench = 2;
constexpr u32 kGerman = 3;
constexpr u32 kItalian = 4;
constexpr u32 kSpanish = 5;
constexpr u32 kJapanese = 7;
}  // namespace Language

// Main routine and init sequence.
constexpr u32 kBootBlock = 0x80066660;  // the disc-error images, copied to the virtual range
constexpr u32 kBootBlockSize = 0x454A;
constexpr u32 kSystemInitSize = 0x178000;  // what SystemInit is given from kBootBlock
constexpr u32 kDiscNumber = 0x801E8030;
constexpr u32 kDiscMonitorCreated = 0x801E8034;  // 1 once the monitor thread exists
constexpr u32 kDiscMonitorThread = 0x801E9070;   // OS thread record; its stack lies below it
constexpr u32 kDiscMonitorStackSize = 4096;
constexpr u32 kDiscIdRegion = 3;      // byte of the disc identification copy: region letter
constexpr u32 kDiscIdDiscNumber = 6;  // byte of the disc identification block: disc number

// Virtual memory on ARAM.
constexpr u32 kVirtualBase = 0x7F000000;
constexpr u32 kVirtualSize = 0xA7C000;
constexpr u32 kPoolSize = 0x1A0000;  // 416 frames of 4 KiB
constexpr u32 kAramBackingOffset = 0x580000;  // from the ARAM user base
constexpr u32 kPageSize = 0x1000;
constexpr u32 kVmPoolSize = 0x801E8000;
constexpr u32 kVmPoolBase = 0x801E8004;
constexpr u32 kVmVirtualSize = 0x801E8008;
constexpr u32 kVmPageCount = 0x801E800C;
constexpr u32 kVmSetUp = 0x801E8014;
constexpr u32 kVmAramBase = 0x80066640;

// The VM library's words: its page table, slot tables and fault service.
constexpr u32 kVmPageTableBase = 0x8027E480;  // 64 KiB aligned
constexpr u32 kVmSlotMap = 0x8027E484;        // 4096 words: the page each slot holds, 0 = empty
constexpr u32 kVmSlotLocks = 0x8027E488;      // 4096 bytes: non-zero keeps a slot from reuse
constexpr u32 kVmPagerFn = 0x8027E48C;        // the page-fault service the DSI handler calls
constexpr u32 kVmInitDone = 0x8027E490;
constexpr u32 kVmSavedSr7 = 0x8027E494;
constexpr u32 kVmSavedSdr1 = 0x8027E498;

// Its backing store in ARAM and the choice of the slot to reuse.
constexpr u32 kVmSweepFlag = 0x8027DF68;    // non-zero until the slot cursor first wraps
constexpr u32 kVmReplaceMode = 0x8027DF6C;  // 0 usage classes, 1 sweep then random, else round robin
constexpr u32 kVmSlotCursor = 0x8027E468;
constexpr u32 kVmAramOwners = 0x8027E470;   // 4096 words: the page owning each ARAM page, 0 = free
constexpr u32 kVmBackingMap = 0x8027E474;   // 8192 words: each window page's ARAM address
constexpr u32 kVmBackingUsed = 0x8027E478;  // bytes of backing given out
constexpr u32 kVmAramCursor = 0x8027E47C;   // the ARAM page number given out last
constexpr u32 kVmNoBackingFormat = 0x801E6E28;

// Game module loader.
constexpr u32 kModuleBase = 0x7F008000;
constexpr u32 kModuleLimit = 0x7C2000;  // the whole image
constexpr u32 kFixedLimit = 0x4A4800;   // the part that stays resident
constexpr u32 kModulePaths = 0x801DE660;      // four pairs of path addresses, 8 bytes each
constexpr u32 kRegionJumpTable = 0x801DE680;  // 18 case addresses, letters 'E' to 'V'
constexpr u32 kRegionCases = 18;
constexpr u32 kRegionCaseEnd = 0x800068A4;  // the code after the case blocks: no pair
constexpr u32 kLoaderSourceFile = 0x800622B0;
constexpr u32 kFatalForeground = 0x80062330;
constexpr u32 kFatalBackground = 0x80062334;
constexpr u32 kFixedTooLargeFormat = 0x80062338;
constexpr u32 kLastProlog = 0x801E8020;

// Boot screen.
constexpr u32 kBootTextures = 0x800EA660;
constexpr u32 kBootTextureCount = 11;
constexpr u32 kPictureColour = 0x80062290;
constexpr u32 kColourA = 0x80062294;  // highlighted and plain text
constexpr u32 kColourB = 0x80062298;  // the option not selected
constexpr u32 kBoundTopLeftNear = 0x80062280;
constexpr u32 kBoundBottom = 0x80062284;
constexpr u32 kBoundRight = 0x80062288;
constexpr u32 kBoundFar = 0x8006228C;
constexpr u32 kResetCodeSeen = 0x801E801C;  // 0: the screen found reset code 0x80000000
constexpr u32 kGatherPipe = 0xCC008000;

// Pad cache: four controller records, the retrace of the last read, the
// result of that read.
constexpr u32 kPadCache = 0x801E9388;
constexpr u32 kPadCacheRetrace = 0x801E93B8;
constexpr u32 kPadCacheResult = 0x801E93BC;

// Disc monitor.
constexpr u32 kDiscMonitorBlock = 0x801E8038;
constexpr u32 kResetDeferral = 0x801E8068;  // nonzero: a requested reset waits
constexpr u32 kMessageImages = 0x801DE6D4;  // 30 entries of the message image table
constexpr u32 kMessageImageCount = 30;

// Services exported to the game module.
constexpr u32 kSqrtThreshold = 0x80062280;  // f32: FloatSqrt returns |x| when not above it
constexpr u32 kSqrtHalf = 0x800622A0;       // f64, then the f64 three
constexpr u32 kLastThread = 0x801E806C;
constexpr u32 kFrameWord = 0x801DE6D0;  // cleared by the game's main thread every frame

// Core message log ring and hook output.
constexpr u32 kLogStarts = 0x801DE984;  // 16 words
constexpr u32 kLogStartIndex = 0x801EC0A4;
constexpr u32 kLogWritePos = 0x801DE9C4;
constexpr u32 kLogRing = 0x801EC0AC;
constexpr u32 kLogRingEnd = 0x801EC2AC;
constexpr u32 kLogHookOff = 0x801EC0A0;
constexpr u32 kLogHook = 0x801DE9C8;
constexpr u32 kLogTooLongFormat = 0x801DE9CC;
constexpr u32 kCoreHandler = 0x801EC0A8;
constexpr u32 kDebugValueFormat = 0x801DE980;

// Core threads.
constexpr u32 kCoreThreadMutex = 0x801EC388;  // an OS mutex record
constexpr u32 kCoreThreadIds = 0x801EC3A0;    // the id given out last
constexpr u32 kCoreThreads = 0x801EC3A8;      // eight CoreThreadInfo records
constexpr u32 kCoreThreadCount = 8;
constexpr u32 kCoreNotifyHook = 0x801EC2B0;  // a routine CoreNotifyHandler calls, 0 = none
constexpr u32 kCoreWaitMessage = 0x801DE9E8;
constexpr u32 kCoreSignalMessage = 0x801DEA00;
constexpr u32 kCoreEndedMessage = 0x801DEA1C;
constexpr u32 kCoreNotifyMessage = 0x801DEA50;
constexpr u32 kCoreTableFullMessage = 0x801DEA54;

// Core semaphores.
constexpr u32 kCoreSems = 0x801EC2B4;  // ten CoreSemSlot records
constexpr u32 kCoreSemCount = 10;
constexpr u32 kCoreSemIds = 0x801EC380;  // the id given out last
constexpr u32 kCoreSemReady = 0x801EC384;

// Heap hooks: the routines MemAlloc and MemFree hand their requests to,
// and the OS heap that the plain routines serve.
constexpr u32 kAllocHook = 0x8020E588;
constexpr u32 kFreeHook = 0x8020E58C;
constexpr u32 kCurrentHeap = 0x8027DE00;

// Vector helpers: the successor of each axis, three words.
constexpr u32 kAxisSuccessors = 0x80063088;
constexpr u32 kQuatLimit = 0x8027E9A0;         // f32: what the trace and the roots are compared with
constexpr u32 kQuatRootAddend = 0x8027E9B8;    // f32: added under the square root
constexpr u32 kQuatRootScale = 0x8027E9BC;     // f32: factor of the root, numerator of its reciprocal
constexpr u32 kRootStepFactor = 0x8027E9A8;    // f64: of the Newton step y' = (y h)(t - y² v)
constexpr u32 kRootStepConstant = 0x8027E9B0;  // f64

}  // namespace boot
