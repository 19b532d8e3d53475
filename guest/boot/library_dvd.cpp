// Host routines for the disc-library calls of the boot program whose guest
// addresses are not known.
#include "guest/boot/library.h"

#include "guest/common/guest.h"

namespace {

// The library's synchronous read with a priority, which the sound system
// calls at 80027A8C with the same arguments; the read runs there.
void dvdReadPrio(rt::Ctx& ctx) { rt::f_80027A8C(ctx); }

// Turns on the library's own fatal drive-error message. The emulated drive
// never reports the fatal state, so there is nothing for it to show.
void dvdSetAutoFatalMessaging(rt::Ctx&) {}

}  // namespace

const guest::HostRoutine lib::DvdReadPrio{"DvdReadPrio", dvdReadPrio};
const guest::HostRoutine lib::DvdSetAutoFatalMessaging{"DvdSetAutoFatalMessaging", dvdSetAutoFatalMessaging};
