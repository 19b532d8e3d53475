#include "lumen/texture/gx_texture_format.h"

std::string format_as(GXTlutFmt format)
{
    switch (format) {
    case GX_TL_IA8: return "GX_TL_IA8";
    case GX_TL_RGB565: return "GX_TL_RGB565";
    case GX_TL_RGB5A3: return "GX_TL_RGB5A3";
    }
    return fmt::format("GXTlutFmt({})", u32(format));
}
