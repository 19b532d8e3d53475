// The HTTP client against a real server on the loopback interface: what it
// sends, what it keeps of the answers, redirects, time limits, cancelling,
// writing to a file, and a system without libcurl.
#include "runtime/services/http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/runtime/services/loopback.h"

namespace {

using loopback::Reply;
using loopback::Request;
using loopback::reply;

// Chooses by the exact target. Unlisted targets get a 404 with an empty body, which differs from
// the page text of /missing.
Reply answer(const Request& r)
{
    if (r.target == "/hello")
        return reply(200, "hi there");
    if (r.target == "/echo")
        return reply(200, r.body);
    if (r.target == "/missing")
        return reply(404, "no such page");
    if (r.target == "/old")
        return reply(302, "moved", "Location: /new\r\n");
    if (r.target == "/see-other")
        return reply(303, "", "Location: /new\r\n");
    // Leads to /echo, so the answer shows whether the body was sent again.
    if (r.target == "/temporary")
        return reply(307, "", "Location: /echo\r\n");
    if (r.target == "/new")
        return reply(200, "the new page");
    // An absolute address off the loopback interface, for the checks that such a redirect is
    // refused.
    if (r.target == "/outside")
        return reply(302, "", "Location: http://192.0.2.1/\r\n");
    if (r.target == "/loop")
        return reply(302, "", "Location: /loop\r\n");
    if (r.target == "/unannounced")
        return loopback::replyWithoutLength(std::string(100000, 'u'));
    if (r.target == "/big")
        return reply(200, std::string(300000, 'b'));
    if (r.target == "/stall") {
        Reply stalled = reply(200, "late");
        // Longer than the time limit in the stall test, so the client has to give up first.
        stalled.stallMs = 4000;
        return stalled;
    }
    return reply(404, "");
}

// One request the server should have received; a redirect adds a further entry to a case's list.
struct Seen {
    std::string method;
    std::string target;
};

TEST(Http, RequestsAndAnswers)
{
    // One server takes all the cases, so its list of requests keeps growing from case to case.
    loopback::Server server(answer);
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        std::string contentType;
        bool ok;
        int status;
        std::string answer;
        std::vector<Seen> seen;
        std::string contentTypeSent;
    };
    // ok tells that an answer arrived, whatever its status: a 404 is ok, while a refused redirect
    // gives ok false and status 0. The endless loop is seen six times, the first request and five
    // followed redirects. The bodies with a NUL carry their length, as the text would otherwise
    // end at the NUL.
    const Case kCases[] = {
        {"get", "/hello", "", "", true, 200, "hi there", {{"GET", "/hello"}}, ""},
        {"post with the form type", "/echo", "u=tess&p=x", "", true, 200, "u=tess&p=x", {{"POST", "/echo"}},
         "application/x-www-form-urlencoded"},
        {"post of its own type with a NUL", "/echo", std::string("a\0b", 3), "application/octet-stream", true, 200,
         std::string("a\0b", 3), {{"POST", "/echo"}}, "application/octet-stream"},
        {"404 keeps its body", "/missing", "", "", true, 404, "no such page", {{"GET", "/missing"}}, ""},
        {"302 followed", "/old", "", "", true, 200, "the new page", {{"GET", "/old"}, {"GET", "/new"}}, ""},
        {"a POST after 303 is a GET", "/see-other", "x=1", "", true, 200, "the new page",
         {{"POST", "/see-other"}, {"GET", "/new"}}, ""},
        {"307 repeats the POST", "/temporary", "x=1", "", true, 200, "x=1", {{"POST", "/temporary"}, {"POST", "/echo"}},
         "application/x-www-form-urlencoded"},
        {"no HTTP redirect to the outside", "/outside", "", "", false, 0, "", {{"GET", "/outside"}}, ""},
        {"at most five redirects", "/loop", "", "", false, 0, "", std::vector<Seen>(6, {"GET", "/loop"}), ""},
        {"body without a length", "/unannounced", "", "", true, 200, std::string(100000, 'u'),
         {{"GET", "/unannounced"}}, ""},
    };
    // Requests counted up to the previous case. After "/hello" it is 1, so the next case looks at
    // the list from index 1.
    size_t before = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::http::Request request;
        request.url = server.url(c.path);
        request.body = c.body;
        // When this is empty and there is a body, the form type is expected on the wire.
        request.contentType = c.contentType;
        request.userAgent = "QuellbrookRecomp/1.0 (Linux) test";
        const rt::http::Response response = rt::http::fetch(request);
        EXPECT_EQ(response.ok, c.ok);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.answer);

        const std::vector<Request> all = server.requests();
        // Stops the test if the counts differ, because the loop below indexes the server's list by
        // the expected one.
        ASSERT_EQ(all.size() - before, c.seen.size());
        for (size_t i = 0; i < c.seen.size(); ++i) {
            EXPECT_EQ(all[before + i].method, c.seen[i].method);
            EXPECT_EQ(all[before + i].target, c.seen[i].target);
            // Checked for each hop: a followed redirect must carry the caller's user agent as
            // well.
            EXPECT_EQ(all[before + i].header("User-Agent"), request.userAgent);
        }
        // Looks at the last hop. After the 303 that is a GET without a body, hence no type, while
        // the 307 repeats the POST with its type.
        EXPECT_EQ(all.back().header("Content-Type"), c.contentTypeSent);
        before = all.size();
    }
}

TEST(Http, ContentTypeComesBeforeTheCallersHeaders)
{
    loopback::Server server(answer);
    rt::http::Request request;
    request.url = server.url("/echo");
    request.body = "r=login2";
    request.headers = {"X-First: 1", "X-Second: 2"};
    EXPECT_TRUE(rt::http::fetch(request).ok);
    const Request seen = server.requests().at(0);
    std::vector<std::string> names;
    // Leaves out the headers the library adds by itself and keeps the order of the rest, so the
    // comparison covers order as well as values.
    for (const auto& [name, value] : seen.headers)
        if (name == "Content-Type" || name.rfind("X-", 0) == 0)
            names.push_back(name + ": " + value);
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded", "X-First: 1",
                                               "X-Second: 2"}));
}

TEST(Http, ProgressSeesTheAnnouncedSizeAndCancels)
{
    loopback::Server server(answer);
    struct Case {
        const char* name;
        const char* path;
        unsigned long long total;
    };
    // Without an announced length the total is reported as 0 and not as a guess.
    const Case kCases[] = {{"announced", "/big", 300000}, {"not announced", "/unannounced", 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::http::Request request;
        request.url = server.url(c.path);
        std::vector<std::pair<u64, u64>> calls;
        request.progress = [&](u64 received, u64 total) {
            calls.push_back({received, total});
            return true;
        };
        const rt::http::Response whole = rt::http::fetch(request);
        ASSERT_TRUE(whole.ok);
        ASSERT_FALSE(calls.empty());
        // The last call comes with the whole body counted, so a progress display can reach its
        // end.
        EXPECT_EQ(calls.back().first, whole.body.size());
        EXPECT_EQ(calls.back().second, c.total);

        // Refused at the first block: the transfer fails and takes nothing more.
        calls.clear();
        request.progress = [&](u64 received, u64 total) {
            calls.push_back({received, total});
            return false;
        };
        const rt::http::Response cancelled = rt::http::fetch(request);
        EXPECT_FALSE(cancelled.ok);
        EXPECT_EQ(cancelled.status, 0);
        // One call and no more: the refused block is still in the body, but nothing follows it.
        // The bodies are large so that the first block is less than the whole.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(cancelled.body.size(), calls[0].first);
        EXPECT_LT(cancelled.body.size(), whole.body.size());
    }
}

TEST(Http, TimeoutEndsAStalledTransfer)
{
    loopback::Server server(answer);
    rt::http::Request request;
    request.url = server.url("/stall");
    // Runs out before the server's 4000 ms stall does; otherwise the request would succeed with
    // "late".
    request.timeout = 1;
    const rt::http::Response response = rt::http::fetch(request);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0);
}

TEST(Http, FileTakesTheBody)
{
    loopback::Server server(answer);
    rt::http::Request request;
    request.url = server.url("/big");
    // With a file set the body goes there and response.body stays empty. The caller opens the file
    // and closes it.
    request.file = std::tmpfile();
    ASSERT_NE(request.file, nullptr);
    const rt::http::Response response = rt::http::fetch(request);
    EXPECT_TRUE(response.ok);
    EXPECT_TRUE(response.body.empty());
    // The position after the transfer equals the bytes written, so the client neither rewinds nor
    // closes the file.
    EXPECT_EQ(std::ftell(request.file), 300000);
    std::fclose(request.file);

    // A full disk: the short write ends the transfer.
    request.file = std::fopen("/dev/full", "wb");
    ASSERT_NE(request.file, nullptr);
    // Without a buffer the failure shows in the write itself. A buffered write could seem to
    // succeed and fail only at a later flush. The call must come before the first write to the
    // file.
    std::setvbuf(request.file, nullptr, _IONBF, 0);
    EXPECT_FALSE(rt::http::fetch(request).ok);
    std::fclose(request.file);
}

TEST(Http, BodyInMemoryIsCapped)
{
    // One byte over the limit, and sent without a length, so the client can notice the excess only
    // by counting what arrives. The string is declared before the server because the handler
    // refers to it.
    const std::string huge(rt::http::kMaxBodyInMemory + 1, 'h');
    loopback::Server server([&](const Request&) { return loopback::replyWithoutLength(huge); });
    rt::http::Request request;
    request.url = server.url("/");
    const rt::http::Response response = rt::http::fetch(request);
    EXPECT_FALSE(response.ok);
    EXPECT_LE(response.body.size(), rt::http::kMaxBodyInMemory);
}

TEST(Http, LoopbackAddresses)
{
    struct Case {
        const char* url;
        bool loopback;
    };
    const Case kCases[] = {
        {"http://127.0.0.1:8080/x", true},      {"https://localhost/", true},
        {"http://LOCALHOST:1", true},           {"http://[::1]:5/", true},
        {"http://127.1.2.3", true},             {"http://127.0.0.1.example.com/", false},
        {"http://127.0.0.1@example.com/", false}, {"http://example.com/?127.0.0.1", false},
        {"ftp://127.0.0.1/", false},            {"http://exa\\mple@127.0.0.1/", false},
        {"127.0.0.1", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(rt::http::isLoopbackUrl(c.url), c.loopback);
    }
}

// The next two run in a fresh process of this program (the library and the
// kind of run are settled once per process); they report on stderr.
int fails(const char* what)
{
    // The 1 returned here becomes the exit code of the child process, where the parent expects 0.
    std::fprintf(stderr, "FAILED: %s\n", what);
    return 1;
}

int withoutLibcurl()
{
    loopback::Server server(answer);
    // Has to precede the first fetch, as the library is looked up once per process.
    rt::http::setLibraryNamesForTesting({"libcurl-that-is-not-there.so.4"});
    testing::internal::CaptureStderr();
    rt::http::Request request;
    request.url = server.url("/hello");
    bool allRefused = true;
    // Repeated so that the log check below can tell one line per process from one line per
    // request.
    for (int i = 0; i < 3; ++i) {
        const rt::http::Response response = rt::http::fetch(request);
        allRefused = allRefused && !response.ok && response.status == 0;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "libcurl not found: no internet requests (RetroAchievements, updates)";
    if (!allRefused)
        return fails("a request without libcurl");
    // The first and the last place of the line are the same exactly when it occurs once.
    if (log.find(line) == std::string::npos || log.find(line) != log.rfind(line))
        return fails(("one log line, not: " + log).c_str());
    if (!server.requests().empty())
        return fails("nothing reaches the server");
    return 0;
}

int automatedRun()
{
    // Set before the first request, because the kind of run is settled then.
    setenv("QX_HEADLESS", "1", 1);
    loopback::Server server(answer);
    testing::internal::CaptureStderr();
    rt::http::Request request;
    request.url = server.url("/hello");
    const bool local = rt::http::fetch(request).ok;
    request.url = "http://192.0.2.1/";  // a documentation address: nothing answers there
    const bool outside = rt::http::fetch(request).ok;
    // The first hop is on the loopback interface and goes through; the redirect away from it must
    // fail.
    request.url = server.url("/outside");
    const bool redirected = rt::http::fetch(request).ok;
    const std::string log = testing::internal::GetCapturedStderr();
    if (!local || outside || redirected)
        return fails("only loopback requests");
    if (log.find("automated run: no requests leave this computer") == std::string::npos)
        return fails(("the log line, in: " + log).c_str());
    // The two are /hello and the first hop of /outside. The direct request to the other address
    // never shows up here.
    if (server.requests().size() != 2)
        return fails("two requests at the server");
    return 0;
}

TEST(Http, WithoutLibcurlOneLineAndNoRequests)
{
    // The child starts as a new process, so a library already loaded by earlier tests does not
    // matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The helper runs in the child and its result is the exit code. The empty pattern matches any
    // output, so the code alone decides.
    EXPECT_EXIT(std::exit(withoutLibcurl()), testing::ExitedWithCode(0), "");
}

TEST(Http, AutomatedRunStaysOnThisComputer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // QX_HEADLESS is set inside the child and so leaves the environment of the other tests as it
    // was.
    EXPECT_EXIT(std::exit(automatedRun()), testing::ExitedWithCode(0), "");
}

}  // namespace
