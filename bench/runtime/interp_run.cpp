// Runs the benchmark kernel image in the interpreter, as one whole process,
// for the comparison with the same image under qemu-ppc:
//   interp_run KERNEL_IMAGE ROUNDS
#include <cstdio>
#include <cstdlib>

#include "runtime/interp.h"
#include "runtime/mem.h"
#include "runtime/functable.h"
#include "runtime/threads.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s KERNEL_IMAGE ROUNDS\n", argv[0]);
        return 2;
    }
    constexpr u32 kImage = 0x80010000, kWork = 0x80100000;
    if (!rt::memInit()) {
        std::fprintf(stderr, "could not reserve the guest address space\n");
        return 1;
    }
    rt::tableInit();
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const size_t size = std::fread(rt::g_base + kImage, 1, 0x10000, f);
    std::fclose(f);
    rt::addGuestCode(kImage, u32(size));
    rt::Ctx& ctx = *rt::curCtx();
    ctx.gpr[1] = 0x81F00000;
    ctx.gpr[3] = kWork;
    ctx.gpr[4] = u32(std::atoi(argv[2]));
    ctx.lr = 0x80003100;
    rt::interpretFunction(ctx, kImage);
    std::printf("%08X\n", ctx.gpr[3]);
    return 0;
}
