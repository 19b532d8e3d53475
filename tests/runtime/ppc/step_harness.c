/* Runs one PowerPC instruction per case on a register state and a memory
 * window read from stdin, and writes the state after it to stdout. Cases
 * run in batches: each batch writes one code slot per case, so the
 * translator sees each slot once. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "step_case.h"

/* step_harness.S */
extern void stepRun(uint32_t slot);
extern char stepSaveBegin[], stepSaveFallThrough[], stepSaveTaken[], stepSaveEnd[];

enum {
    kState = 0x1000, /* gpr, then fpr at 0x1080, cr xer lr ctr at 0x1180, fpscr as a double at 0x1198 */
    kLanded = 0x11A0,
};

static struct StepCase s_cases[kStepBatch];

static volatile uint32_t s_current; /* the instruction word running */

/* A case that faults or traps names its instruction and ends the run. The
 * case's registers are all random (r2 and r13 included), so this runs on its
 * own stack and calls the kernel directly instead of through the C library. */
static void onSignal(int sig)
{
    static const char kHex[] = "0123456789ABCDEF";
    char text[] = "step_harness: signal 00 at instruction XXXXXXXX\n";
    text[21] = (char)('0' + sig / 10);
    text[22] = (char)('0' + sig % 10);
    for (int k = 0; k < 8; ++k)
        text[39 + k] = kHex[(s_current >> (28 - 4 * k)) & 15];
    register long r0 __asm__("r0") = 4; /* write */
    register long r3 __asm__("r3") = 2;
    register long r4 __asm__("r4") = (long)text;
    register long r5 __asm__("r5") = sizeof text - 1;
    __asm__ volatile("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5) : : "cr0", "memory");
    register long e0 __asm__("r0") = 1; /* exit */
    register long e3 __asm__("r3") = 2;
    __asm__ volatile("sc" : "+r"(e0), "+r"(e3) : : "memory");
}

static char s_signalStack[65536];

static uint32_t branchTo(uint32_t from, uint32_t to) { return 0x48000000u | ((to - from) & 0x03FFFFFCu); }

static int mapFixed(uintptr_t at, size_t len, int prot)
{
    void* p = mmap((void*)at, len, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return p == (void*)at;
}

int main(void)
{
    if (!mapFixed(kState, 0x1000, PROT_READ | PROT_WRITE) || !mapFixed(kStepWindow, 0x10000, PROT_READ | PROT_WRITE) ||
        !mapFixed(kStepCode, 0x100000, PROT_READ | PROT_WRITE | PROT_EXEC)) {
        fprintf(stderr, "step_harness: cannot map the fixed test areas\n");
        return 1;
    }
    stack_t alt = {.ss_sp = s_signalStack, .ss_size = sizeof s_signalStack};
    sigaltstack(&alt, NULL);
    struct sigaction sa = {.sa_handler = onSignal, .sa_flags = SA_ONSTACK};
    for (int sig = SIGILL; sig <= SIGSEGV; ++sig)
        sigaction(sig, &sa, NULL);

    /* The save routines are position independent; copied next to the slots
     * so that a relative branch reaches them. */
    memcpy((void*)kStepCode, stepSaveBegin, (size_t)(stepSaveEnd - stepSaveBegin));
    const uint32_t fallThrough = kStepCode + (uint32_t)(stepSaveFallThrough - stepSaveBegin);
    const uint32_t taken = kStepCode + (uint32_t)(stepSaveTaken - stepSaveBegin);

    uint32_t count;
    if (fread(&count, 4, 1, stdin) != 1)
        return 1;
    uint8_t* const window = (uint8_t*)kStepWindow;
    uint8_t expected[kStepWindowSize];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kStepBatch ? count - done : kStepBatch;
        if (fread(s_cases, sizeof s_cases[0], n, stdin) != n) {
            fprintf(stderr, "step_harness: short input\n");
            return 1;
        }
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t slot = kStepSlots + kStepSlotSize * k;
            uint32_t* w = (uint32_t*)slot;
            w[0] = 0x8000118Cu; /* lwz r0,0x118C(0): the CTR value */
            w[1] = 0x7C0903A6u; /* mtctr r0 */
            w[2] = 0x80001000u; /* lwz r0,0x1000(0): r0 */
            w[3] = s_cases[k].insn;
            w[4] = branchTo(slot + 16, fallThrough);
            w[5] = branchTo(slot + 20, taken);
        }
        __builtin___clear_cache((char*)kStepSlots, (char*)(kStepSlots + kStepSlotSize * n));
        for (uint32_t k = 0; k < n; ++k) {
            const struct StepState* in = &s_cases[k].state;
            memcpy((void*)kState, in->gpr, 128);
            memcpy((void*)(kState + 0x80), in->fpr, 256);
            memcpy((void*)(kState + 0x180), &in->cr, 16);
            const uint64_t fpscr = in->fpscr;
            memcpy((void*)(kState + 0x198), &fpscr, 8);
            stepFillWindow(window, s_cases[k].seed);
            s_current = s_cases[k].insn;
            stepRun(kStepSlots + kStepSlotSize * k);

            struct StepState out;
            memcpy(out.gpr, (void*)kState, 128);
            memcpy(out.fpr, (void*)(kState + 0x80), 256);
            memcpy(&out.cr, (void*)(kState + 0x180), 16);
            uint64_t fpscrOut;
            memcpy(&fpscrOut, (void*)(kState + 0x198), 8);
            out.fpscr = (uint32_t)fpscrOut;
            memcpy(&out.landed, (void*)kLanded, 4);
            stepFillWindow(expected, s_cases[k].seed);
            const uint32_t changed = memcmp(expected, window, kStepWindowSize) != 0;
            fwrite(&out, sizeof out, 1, stdout);
            fwrite(&changed, 4, 1, stdout);
            if (changed)
                fwrite(window, kStepWindowSize, 1, stdout);
        }
        done += n;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
