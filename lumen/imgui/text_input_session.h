// One text-input request held by its owner: the request ends when the
// session is reset, given another request or destroyed.
#pragma once

#include <utility>

#include "lumen/input/text_input.h"

namespace lumen::input {

class TextInputSession {
public:
    TextInputSession() = default;
    explicit TextInputSession(u64 request) : m_request(request) {}
    ~TextInputSession() { reset(); }
    TextInputSession(const TextInputSession&) = delete;
    TextInputSession& operator=(const TextInputSession&) = delete;
    TextInputSession(TextInputSession&& other) noexcept : m_request(std::exchange(other.m_request, 0)) {}
    TextInputSession& operator=(TextInputSession&& other) noexcept
    {
        if (this != &other)
            replace(std::exchange(other.m_request, 0));
        return *this;
    }

    // 0 when there is no request.
    u64 id() const { return m_request; }

    void reset() { replace(0); }

    void replace(u64 request)
    {
        const u64 previous = std::exchange(m_request, request);
        if (previous && previous != request)
            end_text_input(previous);
    }

private:
    u64 m_request = 0;
};

}  // namespace lumen::input
