// Each distinct prompt texture the game binds becomes a variant: its texels,
// the pack's file of the same name, and the image composed for the current
// prompt style, registered in the renderer's replacement registry.
#include "runtime/gfx/prompt_text.h"

#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/replacement/replacement_registry.h"
#include "runtime/gfx/button_icons.h"
#include "runtime/gfx/prompt_text_icons.h"
#include "runtime/gfx/prompt_text_layout.h"
#include "runtime/gfx/prompt_text_pack.h"
#include "runtime/gfx/rgba_image.h"
#include "runtime/gfx/texdump.h"
#include "runtime/gfx/texdump_blocks.h"
#include "runtime/log.h"
#include "runtime/mods/texture_packs.h"

namespace rt::gfx {
namespace {

using namespace prompts;
namespace tex = lumen::texture;

// Replaces four known prompt textures with images that show the keys or buttons in use. A bound
// texture comes in through promptTextNoteTexture, is recognised by its hash and becomes a Variant,
// which compose draws for the current style and apply registers. promptTextUpdate watches the
// input state and applies every variant again when it changes. s_want and s_style are the shared
// choice. Loader threads may read a registered variant, so it has to be unregistered before its
// bytes change.
constexpr size_t kMaxVariants = 16;
constexpr u32 kScale = 4;
constexpr int kLoggedChanges = 60;

struct Variant {
    const Prompt* prompt = nullptr;
    std::string name;  // the game texture's pack name, ".dds"
    // Stays empty when decoding failed; promptTextUpdate passes over such a variant.
    std::vector<u8> texels;
    // The pack's file as read, kept because packDds is made from it anew for each style.
    std::vector<u8> pack;
    std::vector<u8> composed;
    u32 scale = 1;
    std::vector<u8> packDds;
    // -2 means never composed.
    int composedStyle = -2;
    tex::ReplacementRegistration registration;
};

// Entries are never erased, since the registry is handed a Variant's address.
std::map<std::string, std::unique_ptr<Variant>> s_variants;
bool s_want = false;
int s_style = 0;
int s_changes = 0;

// A query that is not set counts as "no".
bool ask(bool (*query)()) { return query && query(); }

std::vector<u8> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs on the registry's loader threads; the bytes change only while the
// variant is unregistered, and unregistering waits for running reads.
bool ddsRead(void* user, const char* name, std::vector<u8>& out)
{
    const Variant& v = *static_cast<const Variant*>(user);
    const std::string_view whole(name);
    const size_t slash = whole.rfind('/');
    // Compares what follows the last slash, so "prompt_text/x.dds" matches the variant named
    // "x.dds".
    if (whole.substr(slash == std::string_view::npos ? 0 : slash + 1) != v.name)
        return false;
    out = v.packDds;
    return true;
}

void unregister(Variant& v)
{
    if (v.registration.id != 0)
        tex::unregister_replacement(v.registration);
    // Cleared so that a second call does nothing; id 0 stands for unregistered.
    v.registration = {};
}

// Draws the variant for s_style from the enlarged game texture. Box prompts keep the whole picture
// and get icons painted in. The others are put together column by column from the game's text and
// the icons, and an empty layout leaves the image fully transparent.
void compose(Variant& v)
{
    v.composedStyle = s_style;
    const Prompt& p = *v.prompt;
    const std::vector<u8> source = enlargeBilinear(v.texels.data(), p.width, p.height, v.scale);
    const u32 w = p.width * v.scale, h = p.height * v.scale;
    v.composed.assign(size_t(w) * h * 4, 0);
    if (p.boxIcons) {
        v.composed = source;
        boxIcons(v.composed, p, v.scale, s_style);
    } else {
        const Layout layout = layoutFor(p, s_style, v.scale);
        const u32 iconStride = layout.iconWidth * v.scale;
        for (u32 x = 0; !layout.items.empty() && x < p.width; ++x) {
            const Column column = mapColumn(layout, x);
            for (u32 k = 0; k < v.scale; ++k) {
                // Each layout column is v.scale pixels wide. At scale 4, k = 2 in column 10 is
                // written to pixel column 42, and if it maps to source column 7 it is read from
                // 30.
                const u32 to = x * v.scale + k, from = column.column * v.scale + k;
                for (u32 y = 0; y < h; ++y) {
                    const u8* texel = column.icon ? layout.icon.data() + (size_t(y) * iconStride + from) * 4
                                                  : source.data() + (size_t(y) * w + from) * 4;
                    std::copy(texel, texel + 4, v.composed.begin() + (size_t(y) * w + to) * 4);
                }
            }
        }
    }
    // Can come back empty although the pack has a file; apply then falls back to the composed
    // image.
    v.packDds = v.pack.empty() ? std::vector<u8>{} : preparePackDds(p, s_style, v.pack);

    if (const char* dir = texdump::directory()) {
        const std::string base = std::string(dir) + "/prompt_" + v.name.substr(0, v.name.size() - 4);
        texdump::writePng(base + ".png", w, h, v.composed.data());
        if (!v.packDds.empty())
            writeFile(base + ".dds", v.packDds);
    }
}

bool replaced(const Prompt& p)
{
    // A negative style has no controller icons to draw, so prompts with box icons or a controller
    // slot stay the game's own.
    return s_want && (s_style >= 0 || (!p.boxIcons && !hasControllerSlot(p)));
}

void apply(Variant& v)
{
    if (!replaced(*v.prompt)) {
        unregister(v);
        return;
    }
    // Already registered with the right picture. Without this, each call would drop and register
    // it again.
    if (v.registration.id != 0 && v.composedStyle == s_style)
        return;
    // Must come before compose, which rewrites the bytes that ddsRead copies on a loader thread.
    unregister(v);
    if (v.composedStyle != s_style)
        compose(v);
    // The pack's picture is tried first. If there is none, or registering it gave no id, the
    // composed RGBA image is registered under the key read from the texture's name.
    if (!v.packDds.empty())
        v.registration = tex::register_virtual_replacement("prompt_text/" + v.name, {ddsRead, &v},
                                                           {tex::kProgramPriority});
    if (v.registration.id != 0)
        return;
    const std::optional<tex::TextureSourceKey> key = tex::parse_replacement_filename(v.name);
    if (!key)
        return;
    v.registration = tex::register_replacement(
        *key, {v.composed, v.prompt->width * v.scale, v.prompt->height * v.scale, 1, GX_TF_RGBA8_PC, "VTR2 layout prompt"},
        {tex::kProgramPriority});
}

const char* styleText(bool want, int style)
{
    if (!want)
        return "the game's own";
    switch (style) {
    case kKeysA: return "Corvane Collection keyboard layout A's keys (Tab, Esc, U)";
    case kKeysB: return "Corvane Collection keyboard layout B's keys (2, Tab, the left click)";
    case kGameCube: return "Start alone; the call's as the game's";
    case kPlayStation: return "Start alone; the call's and the torture's with PlayStation's buttons";
    default: return "Start alone; the call's and the torture's with Xbox's buttons";
    }
}

}  // namespace

void promptTextNoteTexture(u32 format, u32 width, u32 height, const u8* data, u32 size, u32 tlutFormat,
                           const u8* tlut, u32 tlutEntries)
{
    if (!data)
        return;
    for (u32 i = 0; i < 4; ++i) {
        const Prompt& p = kPrompts[i];
        // The cheap tests come first, so just a texture of a prompt's size and format is hashed.
        // The search ends at the first entry that fits both, so a later one with the same size and
        // format would not be reached.
        if (p.width != width || p.height != height || p.format != format)
            continue;
        if (XXH64(data, size, 0) == p.hash)
            detail::promptTextTake(i, data, size, tlutFormat, tlut, tlutEntries);
        return;
    }
}

void detail::promptTextTake(u32 prompt, const u8* data, u32 size, u32 tlutFormat, const u8* tlut, u32 tlutEntries)
{
    if (prompt >= 4)
        return;
    const Prompt& p = kPrompts[prompt];
    // The decoder reads whole blocks of level 0.
    if (!data || size < texdump::levelBytes(p.format, p.width, p.height))
        return;
    const std::string name = texdump::name(p.format, p.width, p.height, false, data, tlut, tlutEntries) + ".dds";
    // The name also depends on the palette, so the same texels with other colours make another
    // variant, up to 16 in all.
    if (s_variants.contains(name) || s_variants.size() >= kMaxVariants)
        return;
    // Entered before decoding, so a texture that cannot be decoded is not tried again at each
    // bind.
    Variant& v = *s_variants.emplace(name, std::make_unique<Variant>()).first->second;
    v.prompt = &p;
    v.name = name;
    std::vector<u8> texels;
    if (!texdump::decodeRgba(p.format, p.width, p.height, data, tlutFormat, tlut, tlutEntries, texels) ||
        texels.size() < size_t(p.width) * p.height * 4)
        return;
    v.texels = std::move(texels);
    v.scale = kScale;
    if (mods::loadedTextureCount() != 0) {
        const std::string path = mods::findPackFile(name);
        if (!path.empty())
            v.pack = readFile(path);
    }
    // Runs before the log line, which needs packDds to tell whether the pack's picture could be
    // used. It also sets composedStyle, so apply registers the result without composing again.
    compose(v);
    const char* suffix = v.pack.empty()      ? ""
                         : v.packDds.empty() ? " (the texture pack's is not block-compressed at a multiple of the "
                                               "size: the game's own is used)"
                                             : " (from the texture pack)";
    logf("gfx", "VTR2 layout: %s prompt %s seen%s", p.name, name.c_str(), suffix);
    apply(v);
}

void promptTextUpdate()
{
    const InputQueries& q = inputQueries();
    bool want;
    int style;
    // Keyboard and mouse prompts win over the controller layout: the other queries are asked when
    // this one says no.
    if (ask(q.kbmPromptsInUse)) {
        want = true;
        style = ask(q.kbmLayout) ? kKeysA : kKeysB;
    } else {
        want = ask(q.vtr2LayoutInUse);
        style = buttonPromptStyle();
    }
    // Nothing is composed or registered unless the choice changed.
    if (want == s_want && style == s_style)
        return;
    s_want = want;
    s_style = style;
    for (auto& [name, v] : s_variants)
        if (!v->texels.empty())
            apply(*v);
    // Stops logging after 60 changes, so switching back and forth between devices cannot fill the
    // log.
    if (s_changes < kLoggedChanges) {
        ++s_changes;
        logf("gfx", "prompts: %s", styleText(want, style));
    }
}

}  // namespace rt::gfx
