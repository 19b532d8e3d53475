// Real peers on the loopback interface for the tests of the services: an
// HTTP server whose answers a test chooses (with stalls and bodies of no
// announced length), a raw TCP exchange, and a way to run a case in a
// process of its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
    // The first header of that name (case ignored), or "".
    std::string header(const std::string& name) const;
    // A field of a form body, decoded ("r", "u", ...).
    std::string form(const std::string& name) const;
};

struct Reply {
    std::string head;  // status line and header lines, ending with the empty line
    std::string body;
    int stallMs = 0;   // a pause between the head and the body
};

// An answer with its length announced.
Reply reply(int status, const std::string& body, const std::string& extraHeaders = "");
// An answer whose body ends when the connection closes.
Reply replyWithoutLength(const std::string& body);

// Listens on 127.0.0.1 at a port the system picks and answers one
// connection at a time on a thread of its own.
class Server {
public:
    using Handler = std::function<Reply(const Request&)>;
    explicit Server(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const;
    std::vector<Request> requests() const;

private:
    void run();
    void serve(int connection);

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// Connects to 127.0.0.1:port, sends the bytes and returns all that comes
// back until the peer closes (or timeoutMs passes without a byte).
std::string exchange(int port, const std::string& bytes, int timeoutMs = 3000);

// Runs a case in a child process of its own, for code with state that lasts
// for the whole run; false when the child failed or died.
bool inChild(const std::function<void()>& body);

}  // namespace loopback
