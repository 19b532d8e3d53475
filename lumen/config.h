// The renderer's own copy of its start-up configuration, read by every unit
// for its log level, switches and folders.
#pragma once

#include "lumen/lumen.h"

namespace lumen {

extern LumenStartupConfig g_config;

}  // namespace lumen
