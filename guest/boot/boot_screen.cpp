// The boot screen: the progressive-scan prompt when the console can show
// progressive video, then the boot picture fading in, drawn as textured
// quads in a 512 × 448 space; and the small drawing routines it uses.
#include "guest/boot/boot_data.h"
#include "guest/boot/library.h"
#include "guest/boot/pad_status.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"

namespace {

namespace Pad = boot::PadStatus;

// BootScreen's frame: the held buttons, the three colours it draws with and
// the eleven texture objects of the boot file.
constexpr u32 kScreenFrame = 0x180;
constexpr u32 kHeld = 0x08;
constexpr u32 kPicture = 0x0C;
constexpr u32 kColourA = 0x10;
constexpr u32 kColourB = 0x14;
constexpr u32 kTextures = 0x18;
constexpr u32 kTexObjSize = 32;

// BootSetup2DState's frame: the projection and the position matrix.
constexpr u32 kStateFrame = 0x80;
constexpr u32 kProjection = 0x08;  // 4 × 4
constexpr u32 kIdentity = 0x48;    // 3 × 4

// Images of the boot file; the prompt's five follow in Japanese from 6.
constexpr u32 kPictureImage = 0;
constexpr u32 kQuestion = 1;
constexpr u32 kProgressiveOn = 2;
constexpr u32 kProgressiveOff = 3;
constexpr u32 kLeftOption = 4;
constexpr u32 kRightOption = 5;
constexpr u32 kJapaneseSet = 5;

constexpr u32 kResetCodeRestart = 0x80000000;
constexpr u32 kButtonWaitRetraces = 60;
constexpr s32 kPromptTimeout = 600;
constexpr s32 kTimeoutOff = -1;
constexpr u32 kMessageFrames = 300;
constexpr u32 kFadeSteps = 64;
constexpr u32 kScreenWidth = 512;
constexpr u32 kScreenHeight = 448;

constexpr u32 kTevRegister0 = 1;  // GfxSetTevColor's number for constant register 0
constexpr u32 kQuads = 0x80;
constexpr u32 kQuadFormat = 4;
constexpr u32 kTexOne = 0x1000;  // 1.0 with 12 fraction bits

enum class Place { kQuestion, kLeftOption, kRightOption };

u32 textureOf(const guest::Frame& frame, u32 image) { return frame.at(kTextures + image * kTexObjSize); }

void drawQuad(rt::Ctx& ctx, u32 returnAddress, s32 x0, s32 y0, s32 x1, s32 y1)
{
    ctx.gpr[3] = u32(x0);
    ctx.gpr[4] = u32(y0);
    ctx.gpr[5] = u32(x1);
    ctx.gpr[6] = u32(y1);
    ctx.lr = returnAddress;
    rt::f_80005F64(ctx);  // BootDrawQuad
}

void setup2DState(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_80005D68(ctx);  // BootSetup2DState
}

void endFrame(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_80005F28(ctx);  // BootEndFrame
}

// One prompt image in the given colour, placed by its own size: the question
// and the messages centred above y 380, the options either side of x 256.
void drawImage(rt::Ctx& ctx, u32 site, u32 texture, u32 colour, Place place)
{
    ctx.gpr[3] = kTevRegister0;
    ctx.gpr[4] = colour;
    ctx.lr = site;
    rt::f_80045970(ctx);  // GfxSetTevColor
    ctx.gpr[3] = texture;
    ctx.gpr[4] = 0;
    ctx.lr = site + 0x0C;
    rt::f_80044978(ctx);  // GfxLoadTexObj
    ctx.gpr[3] = texture;
    ctx.lr = site + 0x14;
    rt::f_800447BC(ctx);  // GfxGetTexObjWidth
    const s32 w = s32(ctx.gpr[3] & 0xFFFF);
    ctx.gpr[3] = texture;
    ctx.lr = site + 0x1C;
    rt::f_800447CC(ctx);  // GfxGetTexObjHeight
    const s32 h = s32(ctx.gpr[3] & 0xFFFF);
    switch (place) {
    case Place::kQuestion:
        drawQuad(ctx, site + 0x3C, (512 - w) >> 1, 380 - h, (512 + w) >> 1, 380);
        break;
    case Place::kLeftOption:
        drawQuad(ctx, site + 0x3C, 236 - w, 400, 236, 400 + h);
        break;
    case Place::kRightOption:
        drawQuad(ctx, site + 0x3C, 276, 400, 276 + w, 400 + h);
        break;
    }
}

// Steps before the prompt: whether it is offered at all, and whether the
// player asks for it (B newly pressed within 60 retraces, or the console
// already set to progressive scan).
bool promptWanted(rt::Ctx& ctx, u32 held, u32 region)
{
    if (region == 'P')
        return false;
    ctx.lr = 0x80006124;
    lib::ViGetDtvStatus(ctx);
    if (ctx.gpr[3] == 0)
        return false;

    bool show = false;
    ctx.lr = 0x80006138;
    lib::OsGetProgressiveMode(ctx);
    if (ctx.gpr[3] == 1) {
        show = true;
    } else {
        for (u32 i = 0; i < kButtonWaitRetraces; ++i) {
            ctx.gpr[3] = held;
            ctx.lr = 0x8000615C;
            rt::f_80005CA4(ctx);  // BootPollButtons
            if (ctx.gpr[3] & Pad::kB) {
                show = true;
                break;
            }
            ctx.lr = 0x8000616C;
            rt::f_8002B64C(ctx);  // ViWaitForRetrace
            if (rt::g_irqPending)
                rt::safepoint(ctx, 0x80006150);
        }
    }
    ctx.lr = 0x8000617C;
    rt::f_8002B64C(ctx);  // ViWaitForRetrace
    return show;
}

// The prompt: a direction press picks an option and stops the time-out; only
// A ends it then. Without a direction it ends by A or after 600 frames with
// the left option, progressive scan on.
void runPrompt(rt::Ctx& ctx, const guest::Frame& frame, u32 region)
{
    const u32 set = region == 'J' ? kJapaneseSet : 0;
    const u32 colourA = frame.at(kColourA);
    const u32 colourB = frame.at(kColourB);
    u32 selection = 0;
    s32 timer = kPromptTimeout;
    do {
        ctx.gpr[3] = frame.at(kHeld);
        ctx.lr = 0x800061A4;
        rt::f_80005CA4(ctx);  // BootPollButtons
        const u32 pressed = ctx.gpr[3];
        if (pressed == Pad::kRight) {
            selection = 1;
            timer = kTimeoutOff;
        } else if (pressed == Pad::kLeft) {
            selection = 0;
            timer = kTimeoutOff;
        } else if (pressed == Pad::kA) {
            timer = 0;
        } else if (timer > 0) {
            --timer;
        }
        setup2DState(ctx, 0x80006210);
        drawImage(ctx, 0x80006220, textureOf(frame, kQuestion + set), colourA, Place::kQuestion);
        drawImage(ctx, 0x80006270, textureOf(frame, kLeftOption + set), selection == 0 ? colourA : colourB,
                  Place::kLeftOption);
        drawImage(ctx, 0x800062C0, textureOf(frame, kRightOption + set), selection == 1 ? colourA : colourB,
                  Place::kRightOption);
        endFrame(ctx, 0x80006310);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006194);
    } while (timer != 0);

    u32 message = kProgressiveOff + set;
    if (selection == 0) {
        ctx.gpr[3] = 1;
        ctx.lr = 0x80006330;
        lib::OsSetProgressiveMode(ctx);
        ctx.lr = 0x80006334;
        rt::f_8004BB44(ctx);  // GfxCoreApplyVideoMode
        message = kProgressiveOn + set;
    } else {
        ctx.gpr[3] = 0;
        ctx.lr = 0x80006344;
        lib::OsSetProgressiveMode(ctx);
    }
    for (u32 i = 0; i < kMessageFrames; ++i) {
        setup2DState(ctx, 0x80006354);
        drawImage(ctx, 0x80006364, textureOf(frame, message), colourA, Place::kQuestion);
        endFrame(ctx, 0x800063B0);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000634C);
    }
}

// The boot picture fades in over 65 frames; the last, at full alpha, stays
// on screen while the module loads.
void fadeIn(rt::Ctx& ctx, const guest::Frame& frame)
{
    const u32 picture = frame.at(kPicture);
    const u32 texture = textureOf(frame, kPictureImage);
    for (u32 i = 0; i <= kFadeSteps; ++i) {
        st8(picture + 3, 255 * i / kFadeSteps);
        setup2DState(ctx, 0x800063E0);
        ctx.gpr[3] = texture;
        ctx.gpr[4] = 0;
        ctx.lr = 0x800063F0;
        rt::f_80044978(ctx);  // GfxLoadTexObj
        ctx.gpr[3] = kTevRegister0;
        ctx.gpr[4] = picture;
        ctx.lr = 0x800063FC;
        rt::f_80045970(ctx);  // GfxSetTevColor
        drawQuad(ctx, 0x80006414, 0, 0, kScreenWidth, kScreenHeight);
        endFrame(ctx, 0x80006418);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x800063C8);
    }
}

}  // namespace

// BootScreen.
void rt::f_80006040(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006040] && rt::fnEntry(ctx, 0x80006040, idx::f_80006040))
        return;
    guest::Frame frame(ctx, kScreenFrame);
    st16(frame.at(kHeld), 0);
    st32(frame.at(kPicture), ld32(boot::kPictureColour));
    st32(frame.at(kColourA), ld32(boot::kColourA));
    st32(frame.at(kColourB), ld32(boot::kColourB));

    ctx.gpr[3] = boot::kBootTextures;
    ctx.lr = 0x80006078;
    rt::f_80049C9C(ctx);  // GfxUnpackFileTable
    for (u32 i = 0; i < boot::kBootTextureCount; ++i) {
        ctx.gpr[3] = boot::kBootTextures;
        ctx.gpr[4] = textureOf(frame, i);
        ctx.gpr[5] = i;
        ctx.lr = 0x80006094;
        lib::TplInitTexObj(ctx);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006080);
    }

    ctx.lr = 0x800060A8;
    rt::f_800223D4(ctx);  // OsGetResetCode
    if (ctx.gpr[3] == kResetCodeRestart) {
        st32(boot::kResetCodeSeen, 0);
    } else {
        st32(boot::kResetCodeSeen, 1);
        ctx.lr = 0x800060C8;
        rt::f_8004DB8C(ctx);  // GetGfxState
        const u32 region = ld8(ctx.gpr[3] + boot::kDiscIdRegion);
        if (promptWanted(ctx, frame.at(kHeld), region))
            runPrompt(ctx, frame, region);
    }
    fadeIn(ctx, frame);
}

// BootSetup2DState: one textured, coloured stage over an orthographic
// projection. A quad drawn in colour C shows the texture times C scaled by
// C's alpha; the destination factor is zero, so nothing drawn before shows
// through.
void rt::f_80005D68(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005D68] && rt::fnEntry(ctx, 0x80005D68, idx::f_80005D68))
        return;
    guest::Frame frame(ctx, kStateFrame);
    const u32 projection = frame.at(kProjection);
    const u32 identity = frame.at(kIdentity);

    const double topLeftNear = ldfs(boot::kBoundTopLeftNear);
    ctx.gpr[3] = projection;
    ctx.ps0[1] = topLeftNear;
    ctx.ps0[2] = ldfs(boot::kBoundBottom);
    ctx.ps0[3] = topLeftNear;
    ctx.ps0[4] = ldfs(boot::kBoundRight);
    ctx.ps0[5] = topLeftNear;
    ctx.ps0[6] = ldfs(boot::kBoundFar);
    ctx.lr = 0x80005DA8;
    rt::f_80025970(ctx);  // MtxOrtho
    ctx.gpr[3] = identity;
    ctx.lr = 0x80005DB0;
    rt::f_80025030(ctx);  // MtxIdentity
    ctx.lr = 0x80005DB4;
    rt::f_8004BACC(ctx);  // GfxCoreReset
    ctx.lr = 0x80005DB8;
    rt::f_8004C820(ctx);  // FrameStateBegin

    struct Call {
        rt::GuestFn fn;
        u32 args[7];
    };
    const Call calls[] = {
        {rt::f_800424A0, {1}},                    // GfxSetNumTexGens
        {rt::f_80045EC8, {1}},                    // GfxSetNumTevStages
        {rt::f_80044084, {1}},                    // GfxSetNumChans
        {rt::f_800455BC, {0}},                    // GfxSetNumIndStages
        {rt::f_800455E0, {0}},                    // GfxSetTevDirect
        {rt::f_80045D2C, {0, 0, 0, 4}},           // GfxSetTevOrder: coordinate 0, map 0, colour 0 with alpha 0
        {rt::f_80005F00, {0, 1, 4, 60}},          // BootSetTexCoordGen: 2 × 4 from texture coordinate 0, identity
        {rt::f_800440C0, {4, 0, 1, 1, 0, 0, 2}},  // GfxSetChanCtrl: unlit, vertex colours
        {rt::f_80046238, {1, 4, 0, 0}},           // GfxSetBlendMode: source alpha, zero
        {rt::f_8004585C, {0, 7, 7, 7, 1}},        // GfxSetTevAlphaIn: constant register 0's alpha
        {rt::f_80045818, {0, 15, 2, 8, 15}},      // GfxSetTevColorIn: its colour times the texture
        {rt::f_80045908, {0, 0, 0, 0, 1, 0}},     // GfxSetTevAlphaOp
        {rt::f_800458A0, {0, 0, 0, 0, 1, 0}},     // GfxSetTevColorOp
        {rt::f_80041BD4, {}},                     // GfxClearVtxDesc
        {rt::f_80041500, {9, 1}},                 // GfxSetVtxDesc: position, direct
        {rt::f_80041500, {13, 1}},                // GfxSetVtxDesc: texture coordinate 0, direct
        {rt::f_80046420, {1}},                    // GfxSetDither
        {rt::f_800468B8, {projection, 1}},        // GXSetProjection: orthographic
        {rt::f_80046A30, {identity, 0}},          // GfxLoadPosMtxImm
        {rt::f_80046B34, {0}},                    // GfxSetCurrentMtx
    };
    u32 returnAddress = 0x80005DC4;
    for (const Call& c : calls) {
        for (u32 i = 0; i < 7; ++i)
            ctx.gpr[3 + i] = c.args[i];
        ctx.lr = returnAddress;
        c.fn(ctx);
        returnAddress += 0x10;
    }
}

// BootSetTexCoordGen(coordinate, function, source, matrix).
void rt::f_80005F00(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005F00] && rt::fnEntry(ctx, 0x80005F00, idx::f_80005F00))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[7] = 0;    // not normalised
    ctx.gpr[8] = 125;  // the identity post-transform matrix
    ctx.lr = 0x80005F18;
    rt::f_80042220(ctx);  // GfxSetTexCoordGen
}

// BootEndFrame.
void rt::f_80005F28(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005F28] && rt::fnEntry(ctx, 0x80005F28, idx::f_80005F28))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[3] = 1;
    ctx.gpr[4] = 1;
    ctx.lr = 0x80005F40;
    rt::f_8004C830(ctx);  // FrameCopyToXfb
    ctx.gpr[3] = 1;
    ctx.lr = 0x80005F48;
    rt::f_8004B8A8(ctx);  // FrameSwap
    ctx.gpr[3] = 1;
    ctx.lr = 0x80005F50;
    rt::f_8004C2F0(ctx);  // GfxCoreFifoReset
    ctx.lr = 0x80005F54;
    rt::f_8004C388(ctx);  // GfxCoreResetFifoSem
}

// BootDrawQuad(x0, y0, x1, y1): one textured quad of vertex format 4, the
// texture's full extent over the rectangle.
void rt::f_80005F64(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005F64] && rt::fnEntry(ctx, 0x80005F64, idx::f_80005F64))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 x0 = ctx.gpr[3];
    const u32 y0 = ctx.gpr[4];
    const u32 x1 = ctx.gpr[5];
    const u32 y1 = ctx.gpr[6];
    ctx.gpr[3] = kQuads;
    ctx.gpr[4] = kQuadFormat;
    ctx.gpr[5] = 4;
    ctx.lr = 0x80005F94;
    rt::f_80042E0C(ctx);  // GfxBegin

    const u32 vertices[4][4] = {
        {x0, y0, 0, kTexOne},
        {x1, y0, kTexOne, kTexOne},
        {x1, y1, kTexOne, 0},
        {x0, y1, 0, 0},
    };
    u32 returnAddress = 0x80005FA0;
    for (const auto& v : vertices) {
        ctx.gpr[3] = v[0];
        ctx.gpr[4] = v[1];
        ctx.lr = returnAddress;
        rt::f_80006030(ctx);  // BootPutPosition
        ctx.gpr[3] = v[2];
        ctx.gpr[4] = v[3];
        ctx.lr = returnAddress + 0xC;
        rt::f_80006020(ctx);  // BootPutTexCoord
        returnAddress += 0x18;
    }
    ctx.lr = 0x80005FF8;
    rt::f_80006004(ctx);  // BootDrawQuadTail
}

// BootPutPosition(x, y): two 16-bit values into the write-gather pipe.
void rt::f_80006030(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006030] && rt::fnEntry(ctx, 0x80006030, idx::f_80006030))
        return;
    st16(boot::kGatherPipe, ctx.gpr[3]);
    st16(boot::kGatherPipe, ctx.gpr[4]);
}

// BootPutTexCoord(s, t): as BootPutPosition.
void rt::f_80006020(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006020] && rt::fnEntry(ctx, 0x80006020, idx::f_80006020))
        return;
    st16(boot::kGatherPipe, ctx.gpr[3]);
    st16(boot::kGatherPipe, ctx.gpr[4]);
}

// BootDrawQuadTail: the end of a quad, a jump to BootGfxEnd that keeps the
// caller's return address.
void rt::f_80006004(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006004] && rt::fnEntry(ctx, 0x80006004, idx::f_80006004))
        return;
    rt::f_8000601C(ctx);  // BootGfxEnd
}

// BootGfxEnd: the graphics library's end of a primitive, which sends nothing.
void rt::f_8000601C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000601C] && rt::fnEntry(ctx, 0x8000601C, idx::f_8000601C))
        return;
}
