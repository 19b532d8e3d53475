/* The records exchanged between the instruction-level comparison test and
 * the PowerPC program that runs each case under qemu. The PowerPC side reads
 * and writes them natively, so every field is big-endian. */
#ifndef STEP_CASE_H
#define STEP_CASE_H

#include <stdint.h>

enum {
    kStepWindow = 0x80100000u,    /* the memory the cases load from and store to */
    kStepWindowSize = 512,
    kStepCode = 0x80F00000u,      /* the save routines, then one slot per case */
    kStepSlots = 0x80F01000u,
    kStepSlotSize = 32,
    kStepBatch = 4096,            /* slots written at once */
};

struct StepState {
    uint32_t gpr[32];
    uint64_t fpr[32];
    uint32_t cr, xer, lr, ctr, fpscr;
    uint32_t landed; /* out: 0 after the instruction, 1 at the taken target (slot + 8) */
};

struct StepCase {
    uint32_t insn;
    uint32_t seed; /* fills the window */
    struct StepState state;
};

/* The window's starting contents. */
static inline void stepFillWindow(uint8_t* window, uint32_t seed)
{
    uint32_t x = seed ? seed : 1;
    for (int i = 0; i < (int)kStepWindowSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        window[i] = (uint8_t)(x >> 24);
    }
}

#endif
