/*
 * Runs a small HTTP/1.1 server and a raw TCP client over real loopback sockets, and runs test
 * bodies in a forked process. The Server constructor binds and then starts a thread in run, which
 * accepts a connection, hands it to serve and closes it. serve parses one request, stores it under
 * m_mutex for requests() to copy, calls the handler, then sends the head, waits out the stall and
 * sends the body. The destructor raises m_stop, which run and the stall loop poll, and joins the
 * thread before it closes the listening socket.
 */
#include "tests/runtime/services/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace loopback {
namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the percent sign: in "%41" the size is 3 and 0 + 2 < 3, so it
        // becomes "A", while a cut-off "%4" is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Other";
    }
}

bool sendAll(int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        // send may take just a part, so the loop goes on from what was sent. MSG_NOSIGNAL turns a
        // peer that has closed into an error return; SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

}  // namespace

std::string Request::header(const std::string& name) const
{
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name))
            return v;
    return {};
}

std::string Request::form(const std::string& name) const
{
    size_t at = 0;
    while (at <= body.size()) {
        const size_t end = std::min(body.find('&', at), body.size());
        const std::string part = body.substr(at, end - at);
        const size_t eq = part.find('=');
        // Without "=", eq is npos and the whole part counts as the name, with an empty value.
        // Names are compared undecoded; the value alone is decoded.
        if (part.substr(0, eq) == name)
            return eq == std::string::npos ? "" : decode(part.substr(eq + 1));
        at = end + 1;
    }
    return {};
}

Reply reply(int status, const std::string& body, const std::string& extraHeaders)
{
    Reply r;
    // Lines in extraHeaders must bring their own "\r\n", because the last "\r\n" here is the empty
    // line that ends the head.
    r.head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    r.body = body;
    return r;
}

Reply replyWithoutLength(const std::string& body)
{
    Reply r;
    r.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    r.body = body;
    return r;
}

Server::Server(Handler handler) : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, which asks the system for a free one; getsockname then
    // writes the chosen port back. The thread starts after that, so m_port is set before run
    // begins.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

Server::~Server()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::string Server::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<Request> Server::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void Server::run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 20 ms limit lets the loop look at m_stop again when nobody connects, so the
        // destructor's join does not hang.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
        ::close(connection);
    }
}

void Server::serve(int connection)
{
    timeval timeout{5, 0};
    // Limits each recv to 5 seconds. A client that goes silent within the headers is dropped with
    // no answer and no entry in m_requests.
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char piece[65536];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
        if (n <= 0)
            return;
        data.append(piece, size_t(n));
    }
    Request request;
    const size_t lineEnd = data.find("\r\n");
    const std::string line = data.substr(0, lineEnd);
    const size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1);
    request.method = line.substr(0, s1);
    request.target = line.substr(s1 + 1, s2 - s1 - 1);
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" lineEnd is 14 and headEnd 23: the one header runs
    // from 16 to 23, then at becomes 25 and the loop ends.
    for (size_t at = lineEnd + 2; at < headEnd;) {
        const size_t end = data.find("\r\n", at);
        const std::string h = data.substr(at, end - at);
        const size_t colon = h.find(':');
        std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(h.substr(0, colon), value);
        at = end + 2;
    }
    const size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
        if (n <= 0)
            break;
        request.body.append(piece, size_t(n));
    }
    {
        // Stored before the handler runs, and the lock is released by then, so a handler may call
        // requests() without a deadlock.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    const Reply r = m_handler(request);
    if (!sendAll(connection, r.head))
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.stallMs);
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sendAll(connection, r.body);
}

std::string exchange(int port, const std::string& bytes, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);  // all is sent: a server waiting for more sees the end at once
    std::string answer;
    char piece[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // timeoutMs limits each wait for data, not the whole exchange; what has arrived by then is
        // still returned.
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n <= 0)
            break;
        answer.append(piece, size_t(n));
    }
    ::close(fd);
    return answer;
}

bool inChild(const std::function<void()>& body)
{
    // Text left in the buffers would be copied by fork and printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        alarm(120);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        // Failures recorded in the child stay in its memory, so the exit code carries them. _exit
        // skips the exit handlers and static destructors inherited from the parent. A child ended
        // by the alarm's signal has no exit code and counts as failed.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace loopback
