// Host routines for the console OS's mutex calls, whose guest addresses are
// not known. The running OS thread takes a free mutex and may lock it again;
// a thread that finds it held by another sleeps, suspended through the OS's
// own thread calls, until the owner lets it go.
#include "guest/boot/library.h"

#include "guest/boot/boot_data.h"
#include "guest/boot/os_mutex.h"
#include "guest/common/access.h"
#include "guest/functions.h"

namespace {

using namespace boot::OsMutex;

// The two words of the queue hold the sleeping threads; a third waiter, which
// the boot program's single mutex user never has, yields until it is free.
constexpr u32 kWaiterWords[] = {kQueue, kQueue + 4};

void osMutexInit(rt::Ctx& ctx)
{
    for (u32 at = 0; at < kSize; at += 4)
        st32(ctx.gpr[3] + at, 0);
}

void osMutexLock(rt::Ctx& ctx)
{
    const u32 mutex = ctx.gpr[3];
    const u32 returnAddress = ctx.lr;
    for (;;) {
        const u32 self = ld32(boot::kCurrentThread);
        const u32 owner = ld32(mutex + kOwner);
        if (owner == 0 || owner == self) {
            st32(mutex + kOwner, self);
            st32(mutex + kCount, owner ? ld32(mutex + kCount) + 1 : 1);
            return;
        }
        u32 waiterWord = 0;
        for (u32 word : kWaiterWords)
            if (!waiterWord && ld32(mutex + word) == 0)
                waiterWord = mutex + word;
        ctx.lr = returnAddress;
        if (waiterWord) {
            st32(waiterWord, self);
            ctx.gpr[3] = self;
            rt::f_80024680(ctx);  // OsThreadSuspend
        } else {
            rt::f_80023F34(ctx);  // OSYieldThread
        }
        ctx.lr = returnAddress;
    }
}

// Only the owner unlocks; the last unlock wakes the sleepers, which try again.
void osMutexUnlock(rt::Ctx& ctx)
{
    const u32 mutex = ctx.gpr[3];
    const u32 returnAddress = ctx.lr;
    if (ld32(mutex + kOwner) != ld32(boot::kCurrentThread))
        return;
    const u32 count = ld32(mutex + kCount) - 1;
    st32(mutex + kCount, count);
    if (s32(count) > 0)
        return;
    st32(mutex + kOwner, 0);
    for (u32 word : kWaiterWords) {
        const u32 waiter = ld32(mutex + word);
        if (!waiter)
            continue;
        st32(mutex + word, 0);
        ctx.gpr[3] = waiter;
        ctx.lr = returnAddress;
        rt::f_800243F8(ctx);  // OsThreadResume
    }
    ctx.lr = returnAddress;
}

}  // namespace

const guest::HostRoutine lib::OsMutexInit{"OsMutexInit", osMutexInit};
const guest::HostRoutine lib::OsMutexLock{"OsMutexLock", osMutexLock};
const guest::HostRoutine lib::OsMutexUnlock{"OsMutexUnlock", osMutexUnlock};
