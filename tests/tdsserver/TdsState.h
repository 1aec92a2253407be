// State shared by the server object, its accept thread and its client threads.
#pragma once

#include "TdsServer.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace tds {

struct Server::State {
    // Guards model, faults, the once-flags and events.
    mutable std::mutex mu;
    Model model;
    Faults faults;
    bool dropUsed = false;
    bool mangleUsed = false;
    bool holdUsed = false; // a batch has taken the hold
    bool held = false;     // ... and waits now
    bool released = false;
    mutable std::condition_variable heldChanged;
    std::vector<Event> events;
    // Case-folded name -> index into model.databases (the first of equal names).
    std::unordered_map<std::u32string, size_t> dbIndex;

    void setModel(Model m);                           // with mu held
    Database* findDatabase(std::u16string_view name); // with mu held; case-insensitive

    uint16_t requestedPort = 0;
    std::atomic<uint16_t> boundPort{0};
    std::atomic<bool> stopping{false};
    int listenFd = -1;
    std::thread acceptThread;

    // A client connection. Its socket is closed only after its thread has been joined, so
    // stop() may shut it down at any time without hitting a reused descriptor.
    struct Conn {
        int fd = -1;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex connMu; // guards conns and nextSpid
    std::list<Conn> conns;
    int nextSpid = 51; // SQL Server's first user session id

    void record(Event e)
    {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
};

// Names compared as SQL_Latin1_General_CP1_CI_AS does it, roughly. Equality: simple case
// folding of Latin, Greek and Cyrillic letters. Order (sortKey): letters without their
// Latin-1 accents first, then the folded code points. A guess at SQL Server's rules, which
// come from Windows' sort tables: they also ignore hyphens and apostrophes at first, put
// punctuation before digits, and order CJK by their own weights, which this does not.
char32_t foldCase(char32_t c);
bool equalsCi(std::u16string_view a, std::u16string_view b);
std::u32string foldKey(std::u16string_view s);
std::u32string sortKey(std::u16string_view s);

// The four system databases, as SQL Server spells them.
bool isSystemDatabase(std::u16string_view name, std::u16string* canonical = nullptr);

} // namespace tds
