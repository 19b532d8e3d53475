// The browser sign-in server from a raw TCP client: the key, the Host and
// Origin checks, methods, size limits, malformed requests, the status JSON,
// and a login from the form reaching the service through the client.
#include "runtime/services/ra_web_login.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/input/settings.h"
#include "runtime/services/achievements.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/services/fake_service.h"

namespace {

// The page's address split into its port and key.
struct Page {
    int port = 0;
    std::string key;
    std::string url;

    Page()
    {
        std::string error;
        if (!rt::ra::webLoginStart(url, error)) {
            ADD_FAILURE() << error;
            return;
        }
        const std::string prefix = "http://127.0.0.1:";
        const size_t slash = url.find('/', prefix.size());
        port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
        key = url.substr(slash + 1);
    }
    ~Page() { rt::ra::webLoginStop(); }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // Header lines must end in "\r\n"; the empty line after them is added here. No Content-Length
    // is added, so a caller can announce a length that differs from the body it sends.
    std::string send(const std::string& method, const std::string& path, const std::string& headers,
                     const std::string& body = "") const
    {
        return loopback::exchange(port, method + " " + path + " HTTP/1.1\r\n" + headers + "\r\n" + body);
    }
    // The body must be form-encoded already; its length is announced as it is, in bytes.
    std::string login(const std::string& body, const std::string& extraHeaders = "") const
    {
        return send("POST", "/" + key + "/login",
                    "Host: " + host() + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n" + extraHeaders,
                    body);
    }
    // Opens a new connection for each call, so it can be polled while a login is under way.
    std::string status() const { return bodyOf(send("GET", "/" + key + "/status", "Host: " + host() + "\r\n")); }

    static std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
    // No answer at all and an answer without the empty line both give "", so a comparison with an
    // expected body fails on either.
    static std::string bodyOf(const std::string& answer)
    {
        const size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "" : answer.substr(end + 4);
    }
};

TEST(WebLogin, AnswersOnlyTheKeyTheHostAndTheMethod)
{
    Page page;
    // Also ends the test here when the server did not start, since the key is then empty.
    ASSERT_EQ(page.key.size(), 32u);
    EXPECT_EQ(page.key.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string K = "/" + page.key;
    const std::string P = std::to_string(page.port);
    struct Case {
        const char* name;
        std::string method, path, headers;
        std::string line;
        std::string body;  // "" when not checked
    };
    // The Host must match in name and port, with case ignored: "LocalHost" passes, port 1 does
    // not. The wrong key has the right length and digits, so it is refused for its value and not
    // its shape. In the last row 4097 bytes are announced and none sent, so the refusal rests on
    // the header alone.
    const Case kCases[] = {
        {"the page", "GET", K, "Host: 127.0.0.1:" + P + "\r\n", "HTTP/1.1 200 OK", ""},
        {"the page by localhost", "GET", K + "/", "Host: LocalHost:" + P + "\r\n", "HTTP/1.1 200 OK", ""},
        {"another host", "GET", K, "Host: example.com:" + P + "\r\n", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"another port", "GET", K, "Host: 127.0.0.1:1\r\n", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"no host", "GET", K, "", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"no key", "GET", "/", "Host: 127.0.0.1:" + P + "\r\n", "HTTP/1.1 404 Not Found", "Not Found"},
        {"a wrong key", "GET", "/0123456789abcdef0123456789abcdef", "Host: 127.0.0.1:" + P + "\r\n",
         "HTTP/1.1 404 Not Found", "Not Found"},
        {"a longer path", "GET", K + "/status/x", "Host: 127.0.0.1:" + P + "\r\n", "HTTP/1.1 404 Not Found", ""},
        {"POST to the page", "POST", K, "Host: 127.0.0.1:" + P + "\r\nContent-Length: 0\r\n",
         "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {"GET of the login", "GET", K + "/login", "Host: 127.0.0.1:" + P + "\r\n", "HTTP/1.1 405 Method Not Allowed",
         ""},
        {"status by any method", "DELETE", K + "/status", "Host: 127.0.0.1:" + P + "\r\n", "HTTP/1.1 200 OK",
         "{\"state\":\"waiting\",\"message\":\"\"}"},
        {"login from another site", "POST", K + "/login",
         "Host: 127.0.0.1:" + P + "\r\nOrigin: http://example.com\r\nContent-Length: 0\r\n", "HTTP/1.1 403 Forbidden",
         "Forbidden"},
        {"login from an https origin", "POST", K + "/login",
         "Host: 127.0.0.1:" + P + "\r\nOrigin: https://127.0.0.1:" + P + "\r\nContent-Length: 0\r\n",
         "HTTP/1.1 403 Forbidden", ""},
        {"4097 bytes are too many", "POST", K + "/login", "Host: 127.0.0.1:" + P + "\r\nContent-Length: 4097\r\n",
         "HTTP/1.1 400 Bad Request",
         "{\"state\":\"failed\",\"message\":\"That is too long for a user name and password.\"}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string answer = page.send(c.method, c.path, c.headers);
        EXPECT_EQ(Page::statusLine(answer), c.line);
        if (!c.body.empty()) {
            EXPECT_EQ(Page::bodyOf(answer), c.body);
        }
        // Checked on refusals as well as on the page. The line breaks on both sides make the match
        // a whole header line.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
    }

    const std::string answer = page.send("GET", K, "Host: 127.0.0.1:" + P + "\r\n");
    EXPECT_NE(answer.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
                          "'unsafe-inline'; connect-src 'self'; form-action 'self'; frame-ancestors 'none'\r\n"),
              std::string::npos);
    const std::string html = Page::bodyOf(answer);
    // The expected length is counted from the body that arrived, so a cut-off page or a wrong
    // count fails.
    EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(html.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(html.find("<title>Quellbrook Recomp - RetroAchievements sign-in</title>"), std::string::npos);
    EXPECT_NE(html.find("name=\"password\""), std::string::npos);

    // Open already: the same address and key.
    std::string again, error;
    EXPECT_TRUE(rt::ra::webLoginStart(again, error));
    EXPECT_EQ(again, page.url);
}

TEST(WebLogin, MalformedRequestsGetNoAnswer)
{
    Page page;
    const std::string host = "Host: " + page.host() + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first row lacks the HTTP version. In the third the value of X-Long alone fills 16384
    // bytes, so the headers as a whole go past that. The last has no empty line, and exchange
    // closes its sending side, so the server sees the end of the input.
    const Case kCases[] = {
        {"one space in the request line", "GET /" + page.key + "\r\n" + host + "\r\n"},
        {"no space", "HELLO\r\n" + host + "\r\n"},
        {"headers past 16384 bytes", "GET /" + page.key + " HTTP/1.1\r\n" + host + "X-Long: " +
                                         std::string(16384, 'x') + "\r\n\r\n"},
        {"closed before the headers end", "GET /" + page.key + " HTTP/1.1\r\n" + host},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // exchange gives "" both when the server closes without a word and when 6000 ms pass in
        // silence.
        EXPECT_EQ(loopback::exchange(page.port, c.bytes, 6000), "");
    }
    // The server is still there.
    EXPECT_EQ(page.status(), "{\"state\":\"waiting\",\"message\":\"\"}");
}

TEST(WebLogin, FormFieldsAndASecondLoginWhileBusy)
{
    Page page;
    struct Case {
        const char* name;
        std::string body;
        std::string line;
        std::string answer;
    };
    // The rows share one server and their order matters: the third leaves a login in flight, and
    // the fourth is refused because of it. Nothing in this test delivers a result, so the state
    // stays busy.
    const Case kCases[] = {
        {"no user name field", "user=Tess&password=x", "HTTP/1.1 400 Bad Request",
         "{\"state\":\"failed\",\"message\":\"Type your user name and password.\"}"},
        {"an empty password", "username=Tess&password=", "HTTP/1.1 400 Bad Request",
         "{\"state\":\"failed\",\"message\":\"Type your user name and password.\"}"},
        {"accepted", "username=%2B+a&password=p%26w%zz", "HTTP/1.1 202 Accepted",
         "{\"state\":\"busy\",\"message\":\"Signing in...\"}"},
        {"a second one while busy", "username=Tess&password=x", "HTTP/1.1 409 Conflict",
         "{\"state\":\"busy\",\"message\":\"Signing in already...\"}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string answer = page.login(c.body, "Origin: http://localhost:" + std::to_string(page.port) + "\r\n");
        EXPECT_EQ(Page::statusLine(answer), c.line);
        EXPECT_EQ(Page::bodyOf(answer), c.answer);
        EXPECT_NE(answer.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    }
    // The refused login got "Signing in already..." as its own answer; the shared status still
    // tells of the first one.
    EXPECT_EQ(page.status(), "{\"state\":\"busy\",\"message\":\"Signing in...\"}");
}

TEST(WebLogin, StatusIsValidJsonForAnyMessage)
{
    Page page;
    // Called with no login in flight: a success is shown even so, unlike the failure further down.
    // The space after \x01 ends that escape in the C++ literal.
    rt::ra::webLoginResult(true, "Signed in as \"Tess\" \\ R\nline two\x01 \xC3\xA9");
    EXPECT_EQ(page.status(),
              "{\"state\":\"ok\",\"message\":\"Signed in as \\\"Tess\\\" \\\\ R\\u000aline two\\u0001 \xC3\xA9\"}");
    // A failure is shown only for the page's own login in flight.
    rt::ra::webLoginResult(false, "Login failed: ?");
    EXPECT_EQ(page.status().substr(0, 14), "{\"state\":\"ok\",");
}

// The form's login goes through the client to the service; the page then
// shows the outcome. The form's fields arrive decoded.
TEST(WebLogin, LoginFromThePageReachesTheService)
{
    // The environment, the settings and the client's state changed in here end with the child. A
    // failed ASSERT returns from the lambda, and inChild turns it into a non-zero exit code.
    EXPECT_TRUE(loopback::inChild([] {
        fixtures::TempDir dir;
        fake::Service service;
        // The name and password hold a plus, a space, an ampersand and a percent sign, which come
        // out wrong if a step encodes or decodes once too often or too rarely.
        service.user = "+ a";
        service.password = "p&w%zz";
        setenv("QX_RA_HOST", service.host().c_str(), 1);
        rt::ra::init("");
        EXPECT_FALSE(rt::settings::get().achievements);

        Page page;
        // 202 says just that the login was taken; whether it succeeded has to be read from the
        // status afterwards.
        EXPECT_EQ(Page::statusLine(page.login("username=%2B+a&password=wrong")), "HTTP/1.1 202 Accepted");
        ASSERT_TRUE(ra_test::pump([&] { return page.status().find("failed") != std::string::npos; }));
        EXPECT_EQ(page.status(), "{\"state\":\"failed\",\"message\":\"Login failed: Invalid User/Password "
                                 "combination. Please try again\"}");
        EXPECT_TRUE(rt::settings::get().achievements);  // switched on for the login

        // Taken although the last login failed: a failure, unlike a login in flight, does not
        // block the next one.
        EXPECT_EQ(Page::statusLine(page.login("username=%2B+a&password=p%26w%zz")), "HTTP/1.1 202 Accepted");
        ASSERT_TRUE(ra_test::pump([&] { return page.status().find("\"ok\"") != std::string::npos; }));
        // The name shown is not the typed "+ a".
        EXPECT_EQ(page.status(), "{\"state\":\"ok\",\"message\":\"Signed in as Tess R. You can close this tab and "
                                 "go back to Quellbrook Recomp.\"}");
        // back() is the newest request the service has recorded. It is copied because the vector
        // that requests() returns is gone after this statement.
        const loopback::Request login = service.server.requests().back();
        EXPECT_EQ(login.form("u"), "+ a");
        EXPECT_EQ(login.form("p"), "p&w%zz");
        EXPECT_EQ(rt::settings::get().ra_token, service.token);
        EXPECT_TRUE(rt::ra::status().loggedIn);
    }));
}

}  // namespace
