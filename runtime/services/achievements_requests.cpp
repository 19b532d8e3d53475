// The achievements client never waits for the network on the main thread:
// every request goes through one of two queues, each with one worker of its
// own, the server calls rcheevos asks for and the badge images. The answer
// to a server call reaches rcheevos back on the main thread, inside
// rt::ra::frame or rt::ra::idle; a badge is decoded on its worker and becomes
// a texture on the main thread when the menu next asks for it.
#include <png.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/host.h"
#include "runtime/services/achievements.h"
#include "runtime/services/achievements_client.h"
#include "runtime/services/http.h"

namespace rt::ra {

using namespace detail;

namespace {

// The largest badge taken: the service's badges are small PNG files; these
// bounds keep a bad answer from asking for a huge pixel buffer.
constexpr size_t kMaxBadgeBytes = 1 << 20;
constexpr u32 kMaxBadgeSide = 1024;

struct Job {
    std::string url;
    std::string body;         // empty for a GET
    std::string contentType;  // empty for the HTTP client's default
    std::function<void(bool ok, int status, std::string body)> done;  // on the worker
};

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool started = false;
};

enum ImageState : s32 { kRequested = 0, kDecoded = 1, kTextureReady = 2, kFailed = 3 };

struct Image {
    s32 state = kRequested;
    s32 width = 0;
    s32 height = 0;
    std::vector<u8> pixels;  // RGBA, rows packed; emptied after the upload
    u64 texture = 0;
};

// Never destroyed: the workers outlive every static destructor.
Queue& apiQueue()
{
    static Queue* s_api = new Queue;
    return *s_api;
}
Queue& imageQueue()
{
    static Queue* s_images = new Queue;
    return *s_images;
}

std::mutex s_repliesMutex;
std::vector<std::function<void()>>& replies()
{
    static auto* s_replies = new std::vector<std::function<void()>>;
    return *s_replies;
}

std::mutex s_imagesMutex;
std::map<std::string, std::shared_ptr<Image>>& imageCache()
{
    static auto* s_imageCache = new std::map<std::string, std::shared_ptr<Image>>;
    return *s_imageCache;
}

[[noreturn]] void runQueue(Queue* queue)
{
    for (;;) {
        std::unique_lock lock(queue->mutex);
        queue->ready.wait(lock, [queue] { return !queue->jobs.empty(); });
        Job job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        lock.unlock();

        http::Request request;
        request.url = job.url;
        request.body = job.body;
        request.contentType = job.contentType;
        request.userAgent = s_userAgent;
        request.timeout = 30;
        http::Response response = http::fetch(request);
        // A login's post data holds the password.
        wipe(request.body);
        wipe(job.body);
        job.done(response.ok, response.status, std::move(response.body));
    }
}

void enqueue(Queue& queue, Job job)
{
    {
        std::lock_guard lock(queue.mutex);
        if (!queue.started) {
            queue.started = true;
            std::thread(runQueue, &queue).detach();
        }
        queue.jobs.push_back(std::move(job));
    }
    queue.ready.notify_one();
}

// The badge's RGBA pixels, or false for anything that is not a PNG of a
// sensible size.
bool decodePng(const std::string& body, std::vector<u8>& pixels, u32& width, u32& height)
{
    if (body.size() > kMaxBadgeBytes)
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, body.data(), body.size()))
        return false;
    if (image.width == 0 || image.height == 0 || image.width > kMaxBadgeSide || image.height > kMaxBadgeSide) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    pixels.assign(size_t(image.width) * image.height * 4, 0);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = image.width;
    height = image.height;
    return true;
}

void decodeBadge(const std::weak_ptr<Image>& weak, bool ok, int status, const std::string& body)
{
    const std::shared_ptr<Image> image = weak.lock();
    if (!image)
        return;
    std::vector<u8> pixels;
    u32 width = 0, height = 0;
    const bool decoded = ok && status == 200 && decodePng(body, pixels, width, height);
    std::lock_guard lock(s_imagesMutex);
    if (!decoded) {
        image->state = kFailed;
        return;
    }
    image->width = s32(width);
    image->height = s32(height);
    image->pixels = std::move(pixels);
    image->state = kDecoded;
}

}  // namespace

void detail::serverCall(const rc_api_request_t* request, rc_client_server_callback_t callback, void* data,
                        rc_client_t*)
{
    Job job;
    job.url = request->url;
    if (request->post_data) {
        job.body = request->post_data;
        // rcheevos frees the request right after this call without clearing
        // it, and a login's post data holds the password.
        explicit_bzero(const_cast<char*>(request->post_data), job.body.size());
    }
    if (request->content_type)
        job.contentType = request->content_type;
    job.done = [callback, data](bool ok, int status, std::string body) {
        std::lock_guard lock(s_repliesMutex);
        replies().push_back([callback, data, ok, status, body = std::move(body)]() mutable {
            rc_api_server_response_t response{};
            response.body = body.data();
            response.body_length = body.size();
            response.http_status_code = ok ? status : RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR;
            callback(&response, data);
            wipe(body);  // a login's answer holds the token
        });
    };
    enqueue(apiQueue(), std::move(job));
}

void detail::runReplies()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(s_repliesMutex);
        ready.swap(replies());
    }
    for (std::function<void()>& reply : ready)
        reply();
}

u64 image(const std::string& url)
{
    if (url.empty())
        return 0;
    std::lock_guard lock(s_imagesMutex);
    std::shared_ptr<Image>& entry = imageCache()[url];
    if (!entry) {
        entry = std::make_shared<Image>();
        Job job;
        job.url = url;
        job.done = [weak = std::weak_ptr<Image>(entry)](bool ok, int status, std::string body) {
            decodeBadge(weak, ok, status, body);
        };
        enqueue(imageQueue(), std::move(job));
    }
    if (entry->state == kDecoded) {
        entry->texture = host().imguiAddTexture(entry->width, entry->height, entry->pixels.data());
        std::vector<u8>().swap(entry->pixels);
        entry->state = kTextureReady;
    }
    return entry->state == kTextureReady ? entry->texture : 0;
}

}  // namespace rt::ra
