// One client connection of the stand-in: login, then requests until the client leaves.
#pragma once

#include "TdsState.h"
#include "TdsWire.h"

#include <chrono>
#include <optional>
#include <string>

namespace tds {

class Session;

// One reply message. Tokens are appended to it; full packets go out as they fill, and the
// statement boundaries (beginResult) are where an ATTENTION is noticed and a delay is spent.
class Reply {
public:
    struct Plan {
        std::optional<std::chrono::milliseconds> delay;
        size_t delayAfterResults = 0;
        std::optional<size_t> dropAfterBytes;
        std::optional<Mangle::How> mangle;
        bool hold = false;
        std::optional<std::vector<ServerMessage>> canned;
    };

    Reply(Session& session, Plan plan);

    wire::TokenWriter& tokens() { return writer_; }
    // Before the work that yields the next result. False: stop the batch here.
    bool beginResult();
    // Called now and then while rows stream out. False: stop sending rows.
    bool keepStreaming();
    // Sends what is left, marked last; after an ATTENTION ends it with the acknowledgement.
    void finish();

private:
    void pump();
    void flush();
    void sendPacket(const uint8_t* data, size_t len, bool last);
    void sendRest(size_t len); // the first len pending bytes, the last packet marked last
    void checkIncoming(int timeoutMs);
    void waitDelay(bool flushFirst);
    void waitUntilReleased();
    void sendMangled();

    Session& s_;
    Plan plan_;
    wire::Bytes pending_;
    wire::TokenWriter writer_;
    size_t results_ = 0;
    bool delayed_ = false;
    bool held_ = false;
    bool attention_ = false;
    size_t sentBytes_ = 0;
    uint8_t packetId_ = 1;
    unsigned streamTick_ = 0;
};

class Session {
public:
    Session(Server::State& state, int fd, int spid);
    void run();

private:
    friend class Reply;

    // Transport. Every failure marks the session dead (alive_ = false).
    bool readExact(uint8_t* p, size_t n);
    bool readPacket(uint8_t& type, uint8_t& status, wire::Bytes& payload);
    bool readMessage(uint8_t& type, wire::Bytes& payload);
    bool sendAll(const uint8_t* p, size_t n);
    bool sendMessage(uint8_t type, const wire::Bytes& data);
    // 1: readable, 0: time out, -1: the socket failed or the server stops.
    int waitReadable(std::chrono::steady_clock::time_point deadline);
    void kill();        // ends the connection at once
    void lingerClose(); // half-close, let the client read what was sent, then end

    void silent();
    bool login();
    void loginFailed(const wire::Bytes& tokens, const std::string& why, const std::string& requestedDb,
                     const wire::Login7Record& rec);
    void serve();
    void onBatch(const wire::Bytes& payload);
    void onAttentionWhileIdle();
    void onRpc(const wire::Bytes& payload);
    void onTransactionManager();
    Reply::Plan planFor(const std::string& text);
    Event event(Event::Kind kind) const;

    // The SQL texts (TdsSql.cpp).
    void runBatch(const std::u16string& text, Reply& r);
    void runCanned(const std::vector<ServerMessage>& messages, Reply& r);
    void runList(Reply& r);
    void runPurge(Reply& r);
    void runRebuild(Reply& r);
    bool tryUse(const std::u16string& text, Reply& r);

    Server::State& st_;
    int fd_;
    int spid_;
    bool alive_ = true;
    bool loggedIn_ = false;
    bool tds72_ = true;
    size_t packetSize_ = 4096;
    std::u16string db_; // the current database, spelled as the model stores it

    // authors_cursor: a global cursor belongs to the connection and outlives an abandoned batch.
    struct Cursor {
        std::vector<std::string> rows; // the table names it runs over, in object id order
        size_t next = 0;
    };
    std::optional<Cursor> cursor_;
};

} // namespace tds
