/*
 * Turns texture and palette format values into text for logs and labels, by way of the fmt
 * formatters that call these functions. Values without a case still give readable text with their
 * number, so an unexpected value can be printed too.
 */
#include "lumen/texture/gx_texture_format.h"

std::string format_as(GXTexFmt format)
{
    switch (format) {
    case GX_TF_I4: return "GX_TF_I4";
    case GX_TF_I8: return "GX_TF_I8";
    case GX_TF_IA4: return "GX_TF_IA4";
    case GX_TF_IA8: return "GX_TF_IA8";
    case GX_TF_RGB565: return "GX_TF_RGB565";
    case GX_TF_RGB5A3: return "GX_TF_RGB5A3";
    case GX_TF_RGBA8: return "GX_TF_RGBA8";
    case GX_TF_CMPR: return "GX_TF_CMPR";
    case GX_TF_Z8: return "GX_TF_Z8";
    case GX_TF_Z16: return "GX_TF_Z16";
    case GX_TF_Z24X8: return "GX_TF_Z24X8";
    case GX_CTF_R4: return "GX_CTF_R4";
    case GX_CTF_RA4: return "GX_CTF_RA4";
    case GX_CTF_RA8: return "GX_CTF_RA8";
    case GX_CTF_YUVA8: return "GX_CTF_YUVA8";
    case GX_CTF_A8: return "GX_CTF_A8";
    case GX_CTF_R8: return "GX_CTF_R8";
    case GX_CTF_G8: return "GX_CTF_G8";
    case GX_CTF_B8: return "GX_CTF_B8";
    case GX_CTF_RG8: return "GX_CTF_RG8";
    case GX_CTF_GB8: return "GX_CTF_GB8";
    case GX_CTF_Z4: return "GX_CTF_Z4";
    case GX_CTF_Z8M: return "GX_CTF_Z8M";
    case GX_CTF_Z8L: return "GX_CTF_Z8L";
    case GX_CTF_Z16L: return "GX_CTF_Z16L";
    case GX_TF_R8_PC: return "GX_TF_R8_PC";
    case GX_TF_RG8_PC: return "GX_TF_RG8_PC";
    case GX_TF_RGBA8_PC: return "GX_TF_RGBA8_PC";
    case GX_TF_BC1_PC: return "GX_TF_BC1_PC";
    default: break;
    }
    // The cast to u32 matters: formatting the enum itself would call its formatter, which calls
    // this function again without end. GX_TF_C4 comes out as "GXTexFmt(8)".
    return fmt::format("GXTexFmt({})", u32(format));
}

std::string format_as(GXTlutFmt format)
{
    switch (format) {
    case GX_TL_IA8: return "GX_TL_IA8";
    case GX_TL_RGB565: return "GX_TL_RGB565";
    case GX_TL_RGB5A3: return "GX_TL_RGB5A3";
    }
    // Reached by a raw value outside the enumerators, such as 3, which gives "GXTlutFmt(3)".
    return fmt::format("GXTlutFmt({})", u32(format));
}
