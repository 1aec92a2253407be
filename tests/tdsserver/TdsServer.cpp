#include "TdsServer.h"

#include "TdsSession.h"
#include "TdsState.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tds {

namespace {

// Joins and closes the connections whose threads have ended (all of them when `all`).
void reap(Server::State& st, bool all)
{
    // Entries are moved out under connMu and joined after it is released, so a join that waits
    // does not hold the lock; each descriptor is closed only after its thread has ended, so its
    // number cannot be reused under a running session.
    std::list<Server::State::Conn> done;
    {
        std::lock_guard lock(st.connMu);
        for (auto it = st.conns.begin(); it != st.conns.end();) {
            if (all || it->finished->load()) {
                auto next = std::next(it);
                done.splice(done.end(), st.conns, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done) {
        if (c.thread.joinable())
            c.thread.join();
        ::close(c.fd);
    }
}

void acceptLoop(Server::State& st)
{
    while (!st.stopping) {
        const int fd = ::accept4(st.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Interrupted or aborted accepts are retried, and running out of descriptors or memory
        // reaps ended sessions and tries again; any other error, as after stop's shutdown, ends
        // the loop.
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                reap(st, false);
                continue;
            }
            return; // the listener was shut down
        }
        // A client accepted while stop is under way is closed without starting a session.
        if (st.stopping) {
            ::close(fd);
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reap(st, false);

        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(st.connMu);
        const int spid = st.nextSpid++;
        // After 32767 the next spid is 51.
        if (st.nextSpid > 32767)
            st.nextSpid = 51;
        Server::State::Conn c;
        c.fd = fd;
        c.finished = finished;
        // The thread sets its own finished flag when the session returns, and a later reap looks
        // for that flag.
        c.thread = std::thread([&st, fd, spid, finished] {
            Session(st, fd, spid).run();
            finished->store(true);
        });
        st.conns.push_back(std::move(c));
    }
}

} // namespace

Server::Server(Model m, uint16_t port) : state_(std::make_shared<State>())
{
    state_->setModel(std::move(m));
    state_->requestedPort = port;
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    State& st = *state_;
    // Calling start while a listener is open does nothing.
    if (st.listenFd >= 0)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("tdsserver: socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // A requested port of 0 lets the kernel pick one; getsockname below reads the port actually
    // bound.
    addr.sin_port = htons(st.requestedPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 128) < 0) {
        // errno is saved first because close may change it.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("tdsserver: cannot listen on 127.0.0.1:" + std::to_string(st.requestedPort) + ": " +
                                 std::strerror(err));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    st.boundPort = ntohs(addr.sin_port);
    st.listenFd = fd;
    st.stopping = false;
    st.acceptThread = std::thread([&st] { acceptLoop(st); });
}

void Server::stop()
{
    State& st = *state_;
    // shutdown wakes the blocked accept so that the accept thread can be joined; the client
    // sockets are shut down so their sessions end before reap joins them.
    if (st.listenFd < 0)
        return;
    st.stopping = true;
    ::shutdown(st.listenFd, SHUT_RDWR);
    if (st.acceptThread.joinable())
        st.acceptThread.join();
    ::close(st.listenFd);
    st.listenFd = -1;
    {
        std::lock_guard lock(st.connMu);
        for (auto& c : st.conns)
            ::shutdown(c.fd, SHUT_RDWR);
    }
    reap(st, true);
}

uint16_t Server::port() const
{
    // Before start, the requested port is reported.
    return state_->boundPort ? state_->boundPort.load() : state_->requestedPort;
}

void Server::setModel(Model m)
{
    std::lock_guard lock(state_->mu);
    state_->setModel(std::move(m));
}

Model Server::model() const
{
    std::lock_guard lock(state_->mu);
    return state_->model;
}

void Server::setFaults(Faults f)
{
    std::lock_guard lock(state_->mu);
    state_->faults = std::move(f);
    state_->dropUsed = false;
    state_->mangleUsed = false;
    // Clears the used, held and released flags so each new fault set starts fresh.
    state_->holdUsed = state_->held = state_->released = false;
}

bool Server::waitUntilHeld(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mu);
    // Returns false if held is still false when the timeout runs out.
    return state_->heldChanged.wait_for(lock, timeout, [this] { return state_->held; });
}

void Server::release()
{
    std::lock_guard lock(state_->mu);
    state_->released = true;
}

std::vector<Event> Server::events() const
{
    std::lock_guard lock(state_->mu);
    return state_->events;
}

void Server::clearEvents()
{
    std::lock_guard lock(state_->mu);
    state_->events.clear();
}

std::vector<std::string> Server::batches() const
{
    std::lock_guard lock(state_->mu);
    std::vector<std::string> out;
    for (const auto& e : state_->events)
        if (e.kind == Event::Kind::Batch)
            out.push_back(e.text);
    return out;
}

} // namespace tds
