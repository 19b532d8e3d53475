/*
 * Fills a decoder sink with the functions that submit draws and record viewport, scissor and
 * debug-group commands.
 */
#include "lumen/draw/draw_path.h"

#include "lumen/draw/draw_submission.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/draw/primitive.h"
#include "lumen/gpu/recording.h"

namespace lumen::gx {

void connect_draw_path(Sink& sink)
{
    // Registers the check and build functions for stored GX pipelines; this is state outside
    // `sink`.
    gfx::install_stored_gx_handler();
    sink.draw = fifo::submit_draw;
    sink.clear_draw_cache = fifo::release_frame_ranges;
    sink.set_viewport = gfx::set_viewport;
    sink.set_scissor = gfx::set_scissor;
    sink.is_offscreen = gfx::is_offscreen;
    sink.render_target_size = gfx::get_render_target_size;
    sink.push_debug_group = [](std::string_view label) { gfx::push_debug_group(label); };
    sink.pop_debug_group = [] { gfx::pop_debug_group(); };
    sink.insert_debug_marker = gfx::insert_debug_marker;
}

}  // namespace lumen::gx
