// Console-library routines that guest code calls but whose guest address is
// not known: host routines of our own with the guest's calling convention
// (arguments in r3..., f1..., result in r3 or f1). A call is written as a
// guest call is, `ctx.lr = <return address>; lib::PadRead(ctx);`, so the
// call site reads the same whichever kind of routine it reaches.
//
// A host routine has no instruction addresses of its own: when it calls guest
// code it leaves LR at its own return address, so an interpreted callee ends
// where the host routine would have returned.
#pragma once

#include "runtime/ctx.h"
#include "runtime/functable.h"

namespace guest {

struct HostRoutine;

// Tests set this to stand in for host routines as fakes stand in for guest
// functions at known addresses; it is null in the program.
using HostStandIn = void (*)(rt::Ctx& ctx, const HostRoutine& routine);
inline HostStandIn g_hostStandIn = nullptr;

struct HostRoutine {
    const char* name;  // the library's name for it, for logs and tests
    rt::GuestFn body;

    void operator()(rt::Ctx& ctx) const
    {
        if (g_hostStandIn) [[unlikely]] {
            g_hostStandIn(ctx, *this);
            return;
        }
        body(ctx);
    }
};

}  // namespace guest
