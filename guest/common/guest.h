// Everything a recompiled guest function needs: the context, the access
// layer, the function table with its flags, dispatch and the safepoint.
#pragma once

#include "guest/common/access.h"
#include "guest/functions.h"
#include "runtime/ctx.h"
#include "runtime/functable.h"
#include "runtime/threads.h"
