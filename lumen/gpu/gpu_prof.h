// Hooks where the frame and pass code would time GPU work. No profiler is
// built in: every hook does nothing and no pass records timestamps.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <string_view>

namespace lumen::webgpu::gpu_prof {

inline void initialize() {}
inline void shutdown() {}
inline void frame_begin(const wgpu::CommandEncoder&) {}
inline void frame_end() {}
inline void after_submit() {}
inline const wgpu::PassTimestampWrites* pass_writes(std::string_view) { return nullptr; }

// A scoped marker around encoder work.
class Zone {
public:
    Zone(const wgpu::CommandEncoder&, std::string_view) {}
};

}  // namespace lumen::webgpu::gpu_prof
