// Quellbrook Recomp: the program's entry.
#include <cstdio>

#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"

int main(int argc, char** argv)
{
    rt::setArgs(argc, argv);
    rt::installCrashHandlers();
    if (!rt::memInit())
        rt::fatal("could not reserve the guest address space");
    rt::tableInit();
    rt::fatal("no disc boot yet");
}
