// A one-shot grab of the next physical input the user presses, for the
// screens that rebind controls: a router layer above every other hands the
// input to a callback and removes itself.
#pragma once

#include <functional>

#include "lumen/input/binding.h"

namespace lumen::binding {

using CaptureCallback = std::function<void(const PhysicalInput&)>;

// Replaces a waiting callback, which is dropped uncalled; an empty callback
// cancels. The callback may start the next capture itself.
void capture_next(CaptureCallback callback);
// Drops the callback uncalled.
void cancel_capture();
bool capturing();

}  // namespace lumen::binding
