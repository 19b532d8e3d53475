/*
 * Holds one backend value, which set_texture_backend replaces whole and texture_backend lends out
 * by reference.
 */
#include "lumen/texture/texture_backend.h"

namespace lumen::gfx {
namespace {

TextureBackend s_backend;

}  // namespace

u16 g_forcedAnisotropy = 1;

void set_texture_backend(const TextureBackend& backend)
{
    s_backend = backend;
}

const TextureBackend& texture_backend()
{
    return s_backend;
}

}  // namespace lumen::gfx
