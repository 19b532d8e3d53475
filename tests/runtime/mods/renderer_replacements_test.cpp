// The texture packs on the renderer's real replacement registry: a pack's
// files are registered when the packs load and removed when they unload.
#include "runtime/mods/renderer_replacements.h"

#include <gtest/gtest.h>

#include "lumen/texture/replacement/replacement_loader.h"
#include "runtime/input/settings.h"
#include "runtime/mods/texture_packs.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/mods/mods_fixture.h"

// Takes one pack through loading, hiding, showing, reloading and unloading on the renderer's
// registry, and checks the reported packs and counts along the way.
TEST(RendererReplacements, PacksRegisterTheirFilesAndUnregisterThem)
{
    fixtures::TempDir dir;
    const std::string root = dir.path() + "/textures";
    for (const char* file : {"GKVEQ9/tex1_8x8_ab_14.dds", "GKVEQ9/sub/tex1_8x8_cd_14.dds", "GKVEQ9/notes.txt"})
        fixtures::putFile(root + "/" + file, {1, 2, 3, 4});
    fixtures::ScopedEnv env("QX_TEXTURES_DIR", root.c_str());
    // Has to be on before texturesInit, since no pack loads while it is off.
    rt::settings::get().custom_textures = true;
    // Four bytes are no DDS image; with the workers paused, the test is about registration alone
    // and not about decoding.
    lumen::gfx::texture_replacement::testing::set_workers_paused(true);

    // The layer must be installed first, because texturesInit registers the packs through it.
    rt::mods::useRendererReplacements();
    rt::mods::texturesInit();
    ASSERT_EQ(rt::mods::loadedPacks().size(), 1u);
    EXPECT_EQ(rt::mods::loadedTextureCount(), 2u) << "the tex1_ files, not the notes";
    EXPECT_EQ(rt::mods::toggleTexturesShown(), "TEXTURE PACKS OFF");
    EXPECT_EQ(rt::mods::toggleTexturesShown(), "TEXTURE PACKS ON");
    rt::mods::reloadTextures();
    EXPECT_EQ(rt::mods::loadedTextureCount(), 2u) << "a reload registers the pack once again, not twice";
    rt::mods::setTexturesEnabled(false);
    EXPECT_TRUE(rt::mods::loadedPacks().empty());
    lumen::gfx::texture_replacement::shutdown();
}
