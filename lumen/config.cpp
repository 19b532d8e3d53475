#include "lumen/config.h"

namespace lumen {

LumenStartupConfig g_config{};

}  // namespace lumen
