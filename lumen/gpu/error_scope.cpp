/*
 * Building the object pushes one error scope per filter, and finish pops them all, waiting for
 * each answer in turn. The destructor also calls finish, so pushes and pops stay balanced when the
 * maker returns early. After the first finish, later calls return empty.
 */
#include "lumen/gpu/error_scope.h"

#include "lumen/gpu/gpu.h"

namespace lumen::webgpu {
namespace {

constexpr u64 kTimeoutNs = 10'000'000'000;
constexpr wgpu::ErrorFilter kFilters[] = {wgpu::ErrorFilter::OutOfMemory, wgpu::ErrorFilter::Internal,
                                          wgpu::ErrorFilter::Validation};

std::string text(wgpu::StringView view)
{
    if (!view.data)
        return {};
    // WGPU_STRLEN marks a null-terminated view that carries no length of its own.
    return view.length == WGPU_STRLEN ? std::string(view.data) : std::string(view.data, view.length);
}

std::string pop(const wgpu::Device& device)
{
    std::string message;
    const wgpu::Future future = device.PopErrorScope(
        wgpu::CallbackMode::WaitAnyOnly,
        [&message](wgpu::PopErrorScopeStatus status, wgpu::ErrorType type, wgpu::StringView why) {
            if (status != wgpu::PopErrorScopeStatus::Success)
                message = "the error scope was not popped";
            else if (type != wgpu::ErrorType::NoError)
                message = text(why);
        });
    if (g_instance.WaitAny(future, kTimeoutNs) != wgpu::WaitStatus::Success)
        return "the error scope did not close";
    return message;
}

}  // namespace

ErrorScope::ErrorScope(const wgpu::Device& device) : m_device(device)
{
    if (!m_device)
        return;
    for (wgpu::ErrorFilter filter : kFilters)
        m_device.PushErrorScope(filter);
    m_open = true;
}

ErrorScope::~ErrorScope()
{
    finish();
}

std::string ErrorScope::finish()
{
    if (!m_open)
        return {};
    m_open = false;
    std::string error;
    // Scopes pop in reverse order, so validation answers first and out of memory last. The loop
    // goes on after a message is found, since the remaining scopes must be popped too.
    for (size_t i = 0; i < std::size(kFilters); ++i) {
        std::string message = pop(m_device);
        if (error.empty())
            error = std::move(message);
    }
    return error;
}

}  // namespace lumen::webgpu
