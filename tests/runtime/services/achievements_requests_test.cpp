// The achievements client's request queues against a loopback server: server
// calls fetched in order on a worker, their answers run on the main thread
// inside the frame only; badge images downloaded once, decoded with size
// limits and made textures. Each case runs in a process of its own.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/host.h"
#include "runtime/input/settings.h"
#include "runtime/services/achievements.h"
#include "runtime/services/achievements_client.h"
#include "tests/runtime/services/loopback.h"

namespace {

// What one callback saw. The body is copied by its length, and the thread and `insideFrame` are
// noted at the moment of the call, so the checks can run after the queue has drained.
struct Answer {
    int id;
    int status;
    std::string body;
    std::thread::id thread;
    bool insideFrame;
};

// At file scope because the callback handed to serverCall captures nothing and has to find this
// flag and the list below by itself.
bool s_insideFrame = false;
std::vector<Answer> s_answers;

// Marks the span of the client's frame: a callback run by rt::ra::frame() sees the flag set, one
// run at another time sees it clear.
void frame()
{
    s_insideFrame = true;
    rt::ra::frame();
    s_insideFrame = false;
}

struct Call {
    int id;
    const char* path;  // "" for a port where nothing listens
    const char* post;
    int status;        // what rcheevos is told
    const char* body;
};

TEST(AchievementRequests, ServerCallsInOrderAnsweredInsideTheFrame)
{
    EXPECT_TRUE(loopback::inChild([] {
        // The reply repeats the request's path and body, so an answer delivered to the wrong
        // callback, or a body lost on the way, shows up in the text.
        loopback::Server server([](const loopback::Request& r) {
            if (r.target == "/missing")
                return loopback::reply(404, "gone");
            return loopback::reply(200, "answer " + r.target + " " + r.body);
        });
        rt::ra::init("");  // the client, with achievements off
        const Call kCalls[] = {
            {1, "/first", "r=login2&u=Tess&p=secret", 200, "answer /first r=login2&u=Tess&p=secret"},
            {2, "/second", nullptr, 200, "answer /second "},
            {3, "/missing", "r=patch", 404, "gone"},
            {4, "", "r=ping", RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR, ""},
            {5, "/third", "r=ping", 200, "answer /third r=ping"},
        };
        // The calls are queued back to back without a frame between them. The url, the post data
        // and the request itself end with each turn of the loop, while the answers come later, so
        // serverCall has to take what it needs before it returns.
        for (const Call& c : kCalls) {
            const std::string url = *c.path ? server.url(c.path) : std::string("http://127.0.0.1:1/");
            // A copy that can be written to: serverCall wipes the caller's post data through the
            // request's pointer, which must not hit a string literal.
            std::string post = c.post ? c.post : "";
            rc_api_request_t request{};
            request.url = url.c_str();
            request.post_data = c.post ? post.c_str() : nullptr;
            request.content_type = c.post ? "application/x-www-form-urlencoded" : nullptr;
            // The call's id travels as the callback's data pointer and comes back as a number,
            // which ties each answer to its call.
            rt::ra::detail::serverCall(
                &request,
                [](const rc_api_server_response_t* response, void* data) {
                    s_answers.push_back({int(reinterpret_cast<intptr_t>(data)), response->http_status_code,
                                         std::string(response->body, response->body_length),
                                         std::this_thread::get_id(), s_insideFrame});
                },
                reinterpret_cast<void*>(intptr_t(c.id)), nullptr);
            // The post data may hold a password: cleared once taken.
            EXPECT_EQ(post.find_first_not_of('\0'), std::string::npos);
        }
        // Every answer is in, but none reaches rcheevos outside the frame.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Four, not five: call 4 goes to a port where nothing listens and never reaches this
        // server.
        while (server.requests().size() < 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The server has seen the last request, but its answer may still be on the way to the
        // queue; the pause gives a callback run too early time to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(s_answers.empty());
        // One frame may not drain the queue, so frames go on until the five answers are in or the
        // ten seconds counted from above run out.
        while (s_answers.size() < std::size(kCalls) && std::chrono::steady_clock::now() < until) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(s_answers.size(), std::size(kCalls));
        const std::vector<loopback::Request> seen = server.requests();
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].target, "/first");
        EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
        // rfind with position 0 tests for a prefix, so the rcheevos version that follows is left
        // open.
        EXPECT_EQ(seen[0].header("User-Agent").rfind("QuellbrookRecomp/1.0 (Linux) rcheevos/", 0), 0u);
        EXPECT_EQ(seen[1].method, "GET");
        // Call 5 is the server's fourth request, since call 4 did not arrive.
        EXPECT_EQ(seen[3].target, "/third");
        // The failed call 4 keeps its place: its retryable client error comes after the 404 of
        // call 3 and before the answer to call 5.
        for (size_t i = 0; i < std::size(kCalls); ++i) {
            SCOPED_TRACE(kCalls[i].id);
            EXPECT_EQ(s_answers[i].id, kCalls[i].id);
            EXPECT_EQ(s_answers[i].status, kCalls[i].status);
            EXPECT_EQ(s_answers[i].body, kCalls[i].body);
            EXPECT_EQ(s_answers[i].thread, std::this_thread::get_id());
            EXPECT_TRUE(s_answers[i].insideFrame);
        }
    }));
}

// Encodes in two passes: the first, without a buffer, makes libpng report the size, the second
// writes, and the string is cut to what was written. `rgba` needs width * height * 4 bytes, rows
// packed without gaps. The failure is added, not asserted, because ASSERT cannot leave a function
// that returns a value.
std::string png(u32 width, u32 height, const std::vector<u8>& rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        ADD_FAILURE() << "libpng could not write the test image";
    out.resize(size);
    return out;
}

// The pixels are copied inside the hook, so the checks do not depend on the client keeping its
// decoded buffer.
struct Upload {
    int width, height;
    std::vector<u8> pixels;
};
std::vector<Upload> s_uploads;

TEST(AchievementBadges, DownloadedOnceDecodedAndMadeTextures)
{
    EXPECT_TRUE(loopback::inChild([] {
        // Six pixels of four bytes for a 2 by 3 image. Alpha 0, 128 and small values are included,
        // so a decoder that multiplied colours by alpha would change the bytes compared below.
        const std::vector<u8> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                        1,   2, 3, 4,   9, 8,   7, 6,   5, 4, 3,   2};
        const std::string badge = png(2, 3, pixels);
        // A valid PNG, refused for its width and not for broken data.
        const std::string wide = png(2000, 1, std::vector<u8>(2000 * 4, 7));
        loopback::Server server([&](const loopback::Request& r) {
            if (r.target == "/Badge/00101.png")
                return loopback::reply(200, badge);
            if (r.target == "/Badge/wide.png")
                return loopback::reply(200, wide);
            if (r.target == "/Badge/text.png")
                return loopback::reply(200, "this is not an image");
            // A valid badge with 2 MiB of zeros behind it: the image would decode, so what is
            // refused is the size of the download.
            if (r.target == "/Badge/big.png")
                return loopback::reply(200, badge + std::string(2 << 20, '\0'));
            return loopback::reply(404, "no badge");
        });
        // The handle is the number of uploads plus 100: the first is 101. It is never 0, which
        // image() returns for "no texture".
        rt::host().imguiAddTexture = [](int width, int height, const u8* data) {
            s_uploads.push_back({width, height, std::vector<u8>(data, data + size_t(width) * height * 4)});
            return u64(s_uploads.size() + 100);
        };
        struct Case {
            const char* path;
            u64 texture;
        };
        const Case kCases[] = {
            {"/Badge/00101.png", 101},
            {"/Badge/missing.png", 0},
            {"/Badge/wide.png", 0},
            {"/Badge/text.png", 0},
            {"/Badge/big.png", 0},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.path);
            const std::string url = server.url(c.path);
            const size_t before = server.requests().size();
            EXPECT_EQ(rt::ra::image(url), 0u);  // not there yet
            u64 texture = 0;
            // A good badge is polled until its texture appears, up to 2000 turns of 2 ms. For a
            // bad one 0 is also the final answer, so the loop ends as soon as the server has seen
            // the request.
            for (int i = 0; i < 2000 && texture == 0 && (c.texture || server.requests().size() == before); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                texture = rt::ra::image(url);
            }
            if (!c.texture) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the decoder's verdict
                texture = rt::ra::image(url);
            }
            EXPECT_EQ(texture, c.texture);
            // Asking again gives the same result and adds no request, for failures too: a missing
            // or refused badge is not downloaded a second time.
            EXPECT_EQ(rt::ra::image(url), c.texture);
            EXPECT_EQ(server.requests().size(), before + 1);
        }
        // One upload over the five cases: the four bad ones never reached the texture hook.
        ASSERT_EQ(s_uploads.size(), 1u);
        EXPECT_EQ(s_uploads[0].width, 2);
        EXPECT_EQ(s_uploads[0].height, 3);
        EXPECT_EQ(s_uploads[0].pixels, pixels);

        const size_t before = server.requests().size();
        // An empty address, as on a popup without a badge, gives no texture and sends nothing; the
        // pause leaves time for a stray request to arrive.
        EXPECT_EQ(rt::ra::image(""), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.requests().size(), before);
    }));
}

}  // namespace
