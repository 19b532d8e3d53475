/* Runs the benchmark kernel image under qemu-ppc at the guest address it
 * was linked for, with its work area where the interpreter's run puts it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

enum { kImage = 0x80010000u, kWork = 0x80100000u };

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s KERNEL_IMAGE ROUNDS\n", argv[0]);
        return 2;
    }
    void* code = mmap((void*)kImage, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    void* work = mmap((void*)kWork, 0x100000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    FILE* f = fopen(argv[1], "rb");
    if (code != (void*)kImage || work != (void*)kWork || !f) {
        fprintf(stderr, "cannot set up the kernel\n");
        return 1;
    }
    fread(code, 1, 0x10000, f);
    fclose(f);
    __builtin___clear_cache((char*)code, (char*)code + 0x10000);
    uint32_t (*kernel)(uint8_t*, uint32_t) = (uint32_t(*)(uint8_t*, uint32_t))code;
    printf("%08X\n", kernel((uint8_t*)work, (uint32_t)atoi(argv[2])));
    return 0;
}
