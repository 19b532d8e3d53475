// Host routines for the graphics-library calls of the boot program whose
// guest addresses are not known: the command processor's status, and the
// texture-palette loader's texture object set-up.
#include "guest/boot/library.h"

#include "guest/boot/library_regs.h"
#include "guest/boot/tpl_image.h"
#include "guest/common/guest.h"

namespace {

// (five byte pointers) <- overflow, underflow, read idle, command idle,
// breakpoint, one status bit each.
void gfxGetGpStatus(rt::Ctx& ctx)
{
    const u32 status = ld16(boot::regs::kCpStatus);
    for (u32 i = 0; i < 5; ++i)
        st8(ctx.gpr[3 + i], (status >> i) & 1);
}

// (texture file, texture object, image index): the object describes the
// image as its header gives it, through the graphics library's own set-up
// routines.
void tplInitTexObj(rt::Ctx& ctx)
{
    namespace Image = boot::TplImage;
    const u32 file = ctx.gpr[3];
    const u32 object = ctx.gpr[4];
    const u32 index = ctx.gpr[5];
    ctx.gpr[3] = file;
    ctx.gpr[4] = index;
    rt::f_800479D0(ctx);  // TplGetDescriptor
    const u32 image = ld32(ctx.gpr[3] + boot::TplDescriptor::kImage);
    const u32 minLod = ld8(image + Image::kMinLod);
    const u32 maxLod = ld8(image + Image::kMaxLod);

    ctx.gpr[3] = object;
    ctx.gpr[4] = ld32(image + Image::kData);
    ctx.gpr[5] = ld16(image + Image::kWidth);
    ctx.gpr[6] = ld16(image + Image::kHeight);
    ctx.gpr[7] = ld32(image + Image::kFormat);
    ctx.gpr[8] = ld32(image + Image::kWrapS);
    ctx.gpr[9] = ld32(image + Image::kWrapT);
    ctx.gpr[10] = minLod != maxLod ? 1 : 0;  // mipmapped
    rt::f_8004439C(ctx);  // GfxInitTexObj

    ctx.gpr[3] = object;
    ctx.gpr[4] = ld32(image + Image::kMinFilter);
    ctx.gpr[5] = ld32(image + Image::kMagFilter);
    ctx.ps0[1] = double(minLod);
    ctx.ps0[2] = double(maxLod);
    ctx.ps0[3] = ldfs(image + Image::kLodBias);
    ctx.gpr[6] = 0;  // no bias clamp
    ctx.gpr[7] = ld8(image + Image::kEdgeLod);
    ctx.gpr[8] = 0;  // no anisotropy
    rt::f_80044630(ctx);  // GfxInitTexObjLod
}

}  // namespace

const guest::HostRoutine lib::GfxGetGpStatus{"GfxGetGpStatus", gfxGetGpStatus};
const guest::HostRoutine lib::TplInitTexObj{"TplInitTexObj", tplInitTexObj};
