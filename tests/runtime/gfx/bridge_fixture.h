// The bridge on a clean guest memory, writing into the renderer's FIFO
// buffer without decoding it, with the renderer's frames stood in for: each
// case sends commands one at a time and reads back what the renderer would
// receive.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "lumen/gpu/frame.h"
#include "lumen/gx/fifo.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/mem.h"
#include "tests/lumen/gx_stream.h"
#include "tests/support/guest_fixture.h"

namespace gfxtest {

using Bytes = std::vector<u8>;
using Stream = lumen::test::GxStream;

struct FakeRenderer {
    int begins = 0;
    int ends = 0;
    bool opens = true;
    LumenFrameStats stats{};
    bool hasStats = false;
    std::vector<std::string> calls;  // the order of the end-of-frame work
};

inline FakeRenderer* s_renderer = nullptr;

class BridgeTest : public testing::Test {
protected:
    void SetUp() override
    {
        rt::gfx::bridgeResetForTest();
        rt::gfx::displaySettingsResetForTest();
        lumen::gx::fifo::init(lumen::gx::fifo::Deferred);
        s_renderer = &m_renderer;
        m_savedRenderer = rt::gfx::renderer();
        rt::gfx::renderer() = {
            m_savedRenderer.initialize,
            [] {
                ++s_renderer->begins;
                return s_renderer->opens;
            },
            [] {
                ++s_renderer->ends;
                s_renderer->calls.push_back("end");
            },
            []() -> const LumenEvent* { return nullptr; },
            []() -> const LumenFrameStats* { return s_renderer->hasStats ? &s_renderer->stats : nullptr; },
        };
        // The renderer's controls drain its FIFO, which the tests read.
        m_savedControls = rt::gfx::controls();
        rt::gfx::controls() = {
            [](float) {}, [](int) {}, [](int) {}, [](float) {}, [](int) {}, [](int) {}, [](int) {},
            [](int) {},   [](int) {}, [](int) {}, [](const float*, u32) {}, [](float) {}, [](float) {},
        };
    }
    void TearDown() override
    {
        rt::gfx::renderer() = m_savedRenderer;
        rt::gfx::controls() = m_savedControls;
        lumen::gx::fifo::shutdown();
        s_renderer = nullptr;
        rt::gfx::bridgeResetForTest();
    }

    // One command through the sink.
    void send(const Stream& command) { rt::gfx::onCommand(command.data(), command.size()); }
    void bp(u8 reg, u32 value) { send(Stream().bp(reg, value)); }
    void cp(u8 reg, u32 value) { send(Stream().cp(reg, value)); }
    void xf(u16 address, std::initializer_list<u32> words) { send(Stream().xf(address, words)); }

    // What the renderer has received since the last call.
    Bytes out()
    {
        const u8* data = lumen::gx::fifo::get_buffer_data();
        Bytes bytes(data, data + lumen::gx::fifo::get_buffer_size());
        lumen::gx::fifo::clear_buffer();
        return bytes;
    }

    static rt::gfx::bridge::State& state() { return rt::gfx::bridge::st(); }
    static u8* host(u32 address, u32 size = 1) { return rt::physPtr(address, size); }

    // The bridge's own BP write: the full mask first.
    static Stream bpFull(u8 reg, u32 value) { return Stream().bp(0xFE, 0xFFFFFF).bp(reg, value); }

    GuestFixture fx;
    FakeRenderer m_renderer;

private:
    rt::gfx::RendererCalls m_savedRenderer{};
    rt::gfx::RendererControls m_savedControls{};
};

// A switch set for one case; the bridge reads its switches again.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        setenv(name, value, 1);
        rt::gfx::bridgeResetForTest();
    }
    ~ScopedEnv()
    {
        unsetenv(m_name);
        rt::gfx::bridgeResetForTest();
    }

private:
    const char* m_name;
};

inline Bytes concat(std::initializer_list<Stream> parts)
{
    Bytes all;
    for (const Stream& s : parts)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

}  // namespace gfxtest
