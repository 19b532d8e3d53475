// Catches the WebGPU errors the calling thread raises while building an
// object, so that a refused object is reported to its maker instead of
// reaching the device's error callback, which ends the program once the
// renderer runs. Error scopes belong to the thread that pushes them.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <string>

namespace lumen::webgpu {

class ErrorScope {
public:
    explicit ErrorScope(const wgpu::Device& device);
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    // The first error raised since the scope opened, or empty; closes the scope.
    std::string finish();

private:
    wgpu::Device m_device;
    bool m_open = false;
};

}  // namespace lumen::webgpu
