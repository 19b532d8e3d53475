// The program's one menu: the launcher before the game starts and the
// in-game menu opened over the running game, with the overlays drawn over
// the picture in every presented frame. The renderer's start-up sets up the
// menu's ImGui; its event pump hands every SDL event to menuEvent; the frame
// end calls menuDraw inside the ImGui frame. Main thread only.
#pragma once

struct ImFont;

namespace rt::gfx {

// The ImGui set-up callback of the renderer's start-up (fonts, style); its
// argument is not used.
void menuImGuiInit(const void* unused);
// One SDL event (an SDL_Event).
void menuEvent(const void* event);
// The menu's work for one presented frame.
void menuDraw();
bool menuOpen();
// Adds a touch drag to the page's pending scroll; the new total.
float menuTouchScroll(float dy);
// The 34 px menu font.
ImFont* menuFontHandle();

}  // namespace rt::gfx
