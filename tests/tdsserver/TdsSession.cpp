/*
 * Runs one client connection of the test server. It reads framed TDS packets from the socket and
 * answers PRELOGIN and LOGIN7 against the shared model and faults. It then serves batches, RPCs,
 * attentions and transaction-manager requests until the socket fails. A batch's reply goes through
 * a Reply, which buffers tokens in pending_, sends full packets as they fill, and at each result
 * boundary looks for an ATTENTION and spends any hold or delay the faults ask for. The model,
 * faults, events and the held, released and once-only flags live in Server::State and are touched
 * only under st_.mu. Any transport failure clears alive_, which every loop checks, so a dead
 * session unwinds through run() to kill().
 */
#include "TdsSession.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tds {

using namespace wire;
using Clock = std::chrono::steady_clock;

namespace {

// Anything bigger is no request of a TDS client; it ends the connection.
constexpr size_t MaxMessage = 16 * 1024 * 1024;

// An empty part matches every text, which is how "" in a fault rule means any batch.
bool contains(const std::string& text, const std::string& part)
{
    return part.empty() || text.find(part) != std::string::npos;
}

std::u16string u16(const std::string& s)
{
    return utf8ToUtf16(s);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Transport

Session::Session(Server::State& state, int fd, int spid) : st_(state), fd_(fd), spid_(spid) {}

// Loops until all n bytes arrive; recv returning 0 (peer closed) or any error but EINTR marks the
// session dead, and a dead session reads nothing further.
bool Session::readExact(uint8_t* p, size_t n)
{
    while (n > 0 && alive_) {
        const ssize_t got = ::recv(fd_, p, n, 0);
        if (got > 0) {
            p += got;
            n -= static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            alive_ = false;
        }
    }
    return alive_;
}

bool Session::readPacket(uint8_t& type, uint8_t& status, Bytes& payload)
{
    uint8_t h[HeaderSize];
    if (!readExact(h, sizeof h))
        return false;
    // The big-endian length in bytes 2-3 counts the 8-byte header too: 0x00 0x20 means 32 bytes,
    // 24 of them payload; a length below the header size cannot be framed and ends the connection.
    const size_t len = static_cast<size_t>(h[2] << 8 | h[3]);
    if (len < HeaderSize) {
        alive_ = false;
        return false;
    }
    type = h[0];
    status = h[1];
    // Appends rather than replaces, so readMessage can gather a multi-packet message into one
    // buffer.
    const size_t at = payload.size();
    payload.resize(at + len - HeaderSize);
    return readExact(payload.data() + at, len - HeaderSize);
}

// Clears payload and reads packets until one carries StatusEom; the first packet is bounded by its
// 16-bit length, so only the gathered total is held against MaxMessage.
bool Session::readMessage(uint8_t& type, Bytes& payload)
{
    payload.clear();
    uint8_t status = 0;
    if (!readPacket(type, status, payload))
        return false;
    while (!(status & StatusEom)) {
        uint8_t nextType = 0;
        if (!readPacket(nextType, status, payload))
            return false;
        // Every continuation packet must repeat the first packet's type.
        if (nextType != type || payload.size() > MaxMessage) {
            alive_ = false;
            return false;
        }
    }
    return true;
}

bool Session::sendAll(const uint8_t* p, size_t n)
{
    while (n > 0 && alive_) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (put > 0) {
            p += put;
            n -= static_cast<size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            alive_ = false;
        }
    }
    return alive_;
}

bool Session::sendMessage(uint8_t type, const Bytes& data)
{
    // With packetSize_ 4096 each packet holds 4088 bytes: 10000 bytes go as 4088, 4088 and 1824,
    // only the last marked EOM; an empty message still sends one header-only packet because of the
    // do-while.
    const size_t room = packetSize_ - HeaderSize;
    size_t at = 0;
    // Packet ids count from 1 within each message and wrap as a uint8_t.
    uint8_t id = 1;
    do {
        const size_t n = std::min(room, data.size() - at);
        const bool last = at + n == data.size();
        const size_t len = n + HeaderSize;
        Bytes pkt{type,
                  static_cast<uint8_t>(last ? StatusEom : 0),
                  static_cast<uint8_t>(len >> 8),
                  static_cast<uint8_t>(len),
                  static_cast<uint8_t>(spid_ >> 8),
                  static_cast<uint8_t>(spid_),
                  id++,
                  0};
        pkt.insert(pkt.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (!sendAll(pkt.data(), pkt.size()))
            return false;
        at += n;
    } while (at < data.size());
    return true;
}

int Session::waitReadable(Clock::time_point deadline)
{
    // Sliced so that a stopping server is noticed even if the wake-up by shutdown() is missed.
    for (;;) {
        if (!alive_ || st_.stopping)
            return -1;
        const auto now = Clock::now();
        if (now >= deadline)
            return 0;
        // duration_cast truncates, so 1 ms is added to keep poll from waking just short of the
        // deadline: 1234.6 ms left gives 1235, and each poll waits at most 200 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

void Session::kill()
{
    ::shutdown(fd_, SHUT_RDWR);
    alive_ = false;
}

void Session::lingerClose()
{
    // A plain close with unread input could reset the connection before the client has read
    // our last reply; so half-close and wait (briefly) for the client to hang up.
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    uint8_t scratch[512];
    // Incoming bytes are discarded until the client hangs up, an error occurs, the server stops,
    // or 2 seconds pass.
    while (waitReadable(deadline) > 0) {
        const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    kill();
}

Event Session::event(Event::Kind kind) const
{
    // Only kind, SPID and the current database are filled; callers add the rest.
    Event e{kind, spid_, utf16ToUtf8(db_), {}, {}, {}, {}};
    return e;
}

// ---------------------------------------------------------------------------------------------
// Connection life

void Session::run()
{
    bool quiet = false;
    {
        std::lock_guard lock(st_.mu);
        // The silent fault is read once per connection, so a later setFaults does not change a
        // session already running.
        quiet = st_.faults.silent;
    }
    if (quiet) {
        silent();
    } else if (login()) {
        serve();
    }
    // Only a session that logged in records Disconnect, so a failed login leaves just its
    // LoginFailed event.
    if (loggedIn_)
        st_.record(event(Event::Kind::Disconnect));
    kill();
}

void Session::silent()
{
    uint8_t scratch[4096];
    bool first = true;
    // Reads and discards input without ever replying, until the peer closes, an error occurs, the
    // server stops, or 24 hours pass.
    while (waitReadable(Clock::now() + std::chrono::hours(24)) > 0) {
        const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
        if (got == 0 || (got < 0 && errno != EINTR))
            return;
        // After its TDS 7 login timed out, FreeTDS (version "auto") tries again with a TDS 5.0
        // login, which SQL Server does not speak: the connection is closed, as SQL Server
        // would. Left unanswered, FreeTDS 1.3 would wait for ever after that second time-out.
        if (first && got > 0 && scratch[0] == 0x02)
            return;
        // Only the connection's first chunk is checked, since that is where the login packet
        // arrives.
        first = false;
    }
}

bool Session::login()
{
    uint8_t type = 0;
    Bytes payload;
    if (!readMessage(type, payload))
        return false;
    // PRELOGIN is optional; when present it is answered before LOGIN7 is read.
    if (type == PreLogin) {
        if (!sendMessage(TabularResult, preloginReply()) || !readMessage(type, payload))
            return false;
    }
    if (type != Login7)
        return false;
    const auto rec = parseLogin7(payload);
    if (!rec)
        return false;

    // 7.1 (0x71000001) to 7.4 (0x74000004); a newer client is answered with 7.4, which it accepts.
    const uint8_t major = static_cast<uint8_t>(rec->tdsVersion >> 24);
    // 0x74000004 has major 0x74 and is kept; 0x70000000 is refused without a reply; a major above
    // 0x74 is answered as 7.4. tds72_ then decides whether batches and RPCs carry ALL_HEADERS.
    if (major < 0x71)
        return false;
    const uint32_t version = major > 0x74 ? 0x74000004 : rec->tdsVersion;
    tds72_ = (version >> 24) >= 0x72;

    Faults faults;
    {
        std::lock_guard lock(st_.mu);
        // One copy taken under the lock lets the rest of the login see a consistent set of faults
        // even if setFaults runs meanwhile.
        faults = st_.faults;
    }
    if (faults.dropAtLogin) {
        // Empty tokens make loginFailed drop the socket without any reply.
        loginFailed({}, "connection dropped after LOGIN7", rec->database, *rec);
        return false;
    }
    if (faults.loginDelay.count() > 0 &&
        (faults.loginDelayDatabase.empty() || faults.loginDelayDatabase == rec->database)) {
        // The client sends nothing while it waits; readable here means it hung up.
        {
            std::lock_guard lock(st_.mu);
            // held lets waitUntilHeld see the stalled login; release() does not end this wait,
            // only the time or the client does.
            st_.held = true;
        }
        st_.heldChanged.notify_all();
        const int r = waitReadable(Clock::now() + faults.loginDelay);
        {
            std::lock_guard lock(st_.mu);
            st_.held = false;
        }
        // 0 means the whole delay passed; 1 (client sent something or hung up) or -1 (failure or
        // stop) ends the login.
        if (r != 0) {
            alive_ = false;
            return false;
        }
    }

    Bytes out;
    TokenWriter w(out, tds72_);
    const std::u16string user = u16(rec->userName);
    const std::u16string loginFailedText = u"Login failed for user '" + user + u"'.";
    // Reused after the 4060 message so that an unknown database reports both errors.
    auto fail18456 = [&] {
        w.message(true, 18456, 1, 14, loginFailedText, 1);
        w.done(Done, DoneError, CmdNone);
    };

    bool credentialsOk = false;
    std::u16string dbName; // as stored
    bool dbExists = false, dbOnline = false;
    const std::u16string requested = u16(rec->database);
    {
        std::lock_guard lock(st_.mu);
        // The user name matches "sa" in any case, the password must equal saPassword exactly, and
        // refuseLogin fails even correct credentials.
        credentialsOk = !faults.refuseLogin && equalsCi(user, u"sa") && rec->password == st_.model.saPassword;
        std::u16string canonical;
        if (requested.empty()) {
            dbName = u"master";
            dbExists = dbOnline = true;
        } else if (isSystemDatabase(requested, &canonical)) {
            dbName = canonical;
            dbExists = dbOnline = true;
        } else if (const Database* d = st_.findDatabase(requested)) {
            dbName = u16(d->name);
            dbExists = true;
            dbOnline = d->online;
        }
    }

    // Credentials are checked before the database, so a bad password to a missing database reports
    // 18456 alone.
    if (!credentialsOk) {
        fail18456();
        loginFailed(out, utf16ToUtf8(loginFailedText), rec->database, *rec);
        return false;
    }
    if (!dbExists) {
        const std::u16string text =
            u"Cannot open database \"" + requested + u"\" requested by the login. The login failed.";
        w.message(true, 4060, 1, 11, text, 1);
        fail18456();
        loginFailed(out, utf16ToUtf8(text), rec->database, *rec);
        return false;
    }
    if (!dbOnline) {
        // A guess: SQL Server answers a login to an offline database with 942 alone.
        const std::u16string text = u"Database '" + dbName + u"' cannot be opened because it is offline.";
        w.message(true, 942, 4, 14, text, 1);
        w.done(Done, DoneError, CmdNone);
        loginFailed(out, utf16ToUtf8(text), rec->database, *rec);
        return false;
    }

    // Accepted only from 512 to 32767: a request of 0 gives 4096 and 8192 is kept. Failure replies
    // above go out with the initial 4096, while the login reply below already uses the new size.
    packetSize_ = (rec->packetSize >= 512 && rec->packetSize <= 32767) ? rec->packetSize : 4096;
    // loginReplyDatabase changes only what the client is told; db_ keeps the database actually
    // opened.
    db_ = dbName;
    // The order in which SQL Server sends its login response.
    const std::u16string told = faults.loginReplyDatabase.empty() ? db_ : u16(faults.loginReplyDatabase);
    w.envDatabase(told, u"master");
    w.message(false, 5701, 2, 0, u"Changed database context to '" + told + u"'.", 1);
    w.envCollation();
    w.envLanguage(u"us_english");
    w.message(false, 5703, 1, 0, u"Changed language setting to us_english.", 1);
    w.loginAck(version);
    w.envPacketSize(static_cast<uint32_t>(packetSize_));
    w.done(Done, DoneFinal, CmdNone);

    Event e = event(Event::Kind::Login);
    // The event keeps the database as the client spelled it, not the canonical name.
    e.database = rec->database;
    e.user = rec->userName;
    e.password = rec->password;
    e.appName = rec->appName;
    st_.record(std::move(e));
    // Set before sending, so even a failed send still records a Disconnect.
    loggedIn_ = true;
    return sendMessage(TabularResult, out);
}

void Session::loginFailed(const Bytes& tokens, const std::string& why, const std::string& requestedDb,
                          const Login7Record& rec)
{
    Event e = event(Event::Kind::LoginFailed);
    e.database = requestedDb;
    e.text = why;
    e.user = rec.userName;
    e.password = rec.password;
    e.appName = rec.appName;
    st_.record(std::move(e));
    // No tokens: the connection is dropped without a reply.
    if (tokens.empty()) {
        kill();
        return;
    }
    // SQL Server ends the connection after a failed login.
    if (sendMessage(TabularResult, tokens))
        lingerClose();
}

void Session::serve()
{
    uint8_t type = 0;
    Bytes payload;
    // One request at a time; each reply is finished before the next message is read.
    while (alive_ && readMessage(type, payload)) {
        switch (type) {
        case SqlBatch:
            onBatch(payload);
            break;
        case Attention:
            onAttentionWhileIdle();
            break;
        case Rpc:
            onRpc(payload);
            break;
        case TransactionManager:
            onTransactionManager();
            break;
        default:
            // Out of place (another login, bulk data...): drop this connection only.
            alive_ = false;
            break;
        }
    }
}

void Session::onAttentionWhileIdle()
{
    // The reply had gone out in full already; SQL Server still acknowledges the attention.
    st_.record(event(Event::Kind::Attention));
    Bytes out;
    // A lone DONE with the attention flag, with nothing else to cancel.
    TokenWriter(out, tds72_).done(Done, DoneAttn, CmdNone);
    sendMessage(TabularResult, out);
}

void Session::onRpc(const Bytes& payload)
{
    // The program sends no RPC; answer like SQL Server for an unknown procedure.
    size_t at = 0;
    // Under 7.2 and later the leading little-endian 4-byte ALL_HEADERS length is skipped to reach
    // the procedure name.
    if (tds72_ && payload.size() >= 4)
        at = static_cast<size_t>(payload[0] | payload[1] << 8 | payload[2] << 16 | payload[3] << 24);
    std::u16string name = u"?";
    if (at + 2 <= payload.size()) {
        const size_t n = static_cast<size_t>(payload[at] | payload[at + 1] << 8);
        // A length of 0xFFFF, or one running past the payload, leaves the name as "?".
        if (n != 0xFFFF && at + 2 + 2 * n <= payload.size())
            name = fromUtf16Le(payload.data() + at + 2, 2 * n);
    }
    Bytes out;
    TokenWriter w(out, tds72_);
    w.message(true, 2812, 62, 16, u"Could not find stored procedure '" + name + u"'.", 1);
    w.done(DoneProc, DoneError, CmdNone);
    sendMessage(TabularResult, out);
}

void Session::onTransactionManager()
{
    Bytes out;
    // Every transaction-manager request gets a final DONE and nothing else.
    TokenWriter(out, tds72_).done(Done, DoneFinal, CmdNone);
    sendMessage(TabularResult, out);
}

Reply::Plan Session::planFor(const std::string& text)
{
    Reply::Plan plan;
    // The once-only flags (dropUsed, mangleUsed, holdUsed) live in the shared state, so each fault
    // fires for one batch across all connections; delay and answerWith apply to every match, and
    // several faults can combine in one plan.
    std::lock_guard lock(st_.mu);
    const Faults& f = st_.faults;
    if (f.batchDelay.count() > 0 && contains(text, f.delayBatchContains)) {
        plan.delay = f.batchDelay;
        plan.delayAfterResults = f.delayAfterResults;
    }
    if (f.dropInReply && !st_.dropUsed && contains(text, f.dropInReply->batchContains)) {
        st_.dropUsed = true;
        plan.dropAfterBytes = f.dropInReply->afterBytes;
    }
    if (f.mangle && !st_.mangleUsed && contains(text, f.mangle->batchContains)) {
        st_.mangleUsed = true;
        plan.mangle = f.mangle->how;
    }
    if (f.answerWith && contains(text, f.answerWith->batchContains))
        plan.canned = f.answerWith->messages;
    if (f.holdBatch && !st_.holdUsed && contains(text, *f.holdBatch)) {
        st_.holdUsed = true;
        plan.hold = true;
    }
    return plan;
}

void Session::onBatch(const Bytes& payload)
{
    size_t at = 0;
    if (tds72_) {
        // ALL_HEADERS: its total length comes first and counts itself.
        if (payload.size() < 4) {
            alive_ = false;
            return;
        }
        at = static_cast<size_t>(payload[0] | payload[1] << 8 | payload[2] << 16 | payload[3] << 24);
        // The total counts its own 4 bytes: with at = 22, the SQL text starts at byte 22.
        if (at < 4 || at > payload.size()) {
            alive_ = false;
            return;
        }
    }
    // UTF-16LE text needs whole 2-byte units; an odd remainder ends the connection.
    if ((payload.size() - at) % 2 != 0) {
        alive_ = false;
        return;
    }
    const std::u16string text = fromUtf16Le(payload.data() + at, payload.size() - at);
    const std::string utf8 = utf16ToUtf8(text);
    Event e = event(Event::Kind::Batch);
    e.text = utf8;
    // Recorded before the plan is made, so a batch that is dropped or mangled still shows in
    // events().
    st_.record(std::move(e));

    Reply::Plan plan = planFor(utf8);
    // Copied out before the plan is moved into the Reply.
    const auto canned = plan.canned;
    Reply reply(*this, std::move(plan));
    if (canned)
        runCanned(*canned, reply);
    else
        runBatch(text, reply);
    reply.finish();
}

// ---------------------------------------------------------------------------------------------
// Reply

Reply::Reply(Session& session, Plan plan) : s_(session), plan_(plan), writer_(pending_, session.tds72_) {}

void Reply::sendPacket(const uint8_t* data, size_t len, bool last)
{
    if (!s_.alive_)
        return;
    const size_t total = len + HeaderSize;
    Bytes pkt{TabularResult,
              static_cast<uint8_t>(last ? StatusEom : 0),
              static_cast<uint8_t>(total >> 8),
              static_cast<uint8_t>(total),
              static_cast<uint8_t>(s_.spid_ >> 8),
              static_cast<uint8_t>(s_.spid_),
              packetId_++,
              0};
    pkt.insert(pkt.end(), data, data + len);
    // The limit counts header bytes across the whole reply. With dropAfterBytes 100 and a 60-byte
    // packet already sent, allowed is 40: 40 bytes of the next packet go out, then the socket is
    // killed.
    if (plan_.dropAfterBytes) {
        const size_t allowed = *plan_.dropAfterBytes - std::min(sentBytes_, *plan_.dropAfterBytes);
        if (pkt.size() >= allowed) {
            s_.sendAll(pkt.data(), allowed);
            s_.kill();
            return;
        }
    }
    s_.sendAll(pkt.data(), pkt.size());
    sentBytes_ += pkt.size();
}

void Reply::pump()
{
    if (plan_.mangle)
        return; // a mangled reply goes out whole at the end
    // Full packets go out as they fill; at least one byte stays back for the final packet.
    const size_t room = s_.packetSize_ - HeaderSize;
    size_t at = 0;
    // Sends strictly more than a packet's worth: room 4088 and 9000 pending send two packets and
    // keep 824; exactly 4088 pending sends nothing, so the final packet always has data to carry
    // EOM.
    while (s_.alive_ && pending_.size() - at > room) {
        sendPacket(pending_.data() + at, room, false);
        at += room;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void Reply::sendRest(size_t len)
{
    const size_t room = s_.packetSize_ - HeaderSize;
    size_t at = 0;
    // With len 0 the do-while still sends one header-only packet marked last.
    do {
        const size_t n = std::min(room, len - at);
        sendPacket(pending_.data() + at, n, at + n == len);
        at += n;
    } while (s_.alive_ && at < len);
    pending_.clear();
}

void Reply::flush()
{
    if (plan_.mangle)
        return;
    pump();
    if (!pending_.empty()) {
        // Not marked last, because the message goes on after the wait.
        sendPacket(pending_.data(), pending_.size(), false);
        pending_.clear();
    }
}

void Reply::checkIncoming(int timeoutMs)
{
    // While a reply is under way the only thing a client may send is an ATTENTION.
    pollfd p{s_.fd_, POLLIN, 0};
    // A timeout of 0 only looks; it never blocks the reply.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    uint8_t type = 0, status = 0;
    Bytes payload;
    if (!s_.readPacket(type, status, payload))
        return;
    // Any packet but ATTENTION during a reply kills the session.
    if (type != Attention) {
        s_.alive_ = false;
        return;
    }
    attention_ = true;
    s_.st_.record(s_.event(Event::Kind::Attention));
}

void Reply::waitDelay(bool flushFirst)
{
    // Set first, so a reply spends its delay at most once.
    delayed_ = true;
    if (flushFirst)
        flush(); // what is ready goes out before the server "works"
    const auto deadline = Clock::now() + *plan_.delay;
    while (s_.alive_ && !attention_) {
        const int r = s_.waitReadable(deadline);
        if (r == 0)
            return;
        if (r < 0) {
            s_.alive_ = false;
            return;
        }
        // Input during the delay is read at once, so an ATTENTION cuts the wait short.
        checkIncoming(0);
    }
}

void Reply::waitUntilReleased()
{
    // held_ keeps a reply from waiting twice; released is only read here, never cleared.
    held_ = true;
    flush(); // what is ready goes out before the batch waits
    {
        std::lock_guard lock(s_.st_.mu);
        s_.st_.held = true;
    }
    s_.st_.heldChanged.notify_all();
    while (s_.alive_ && !attention_) {
        {
            std::lock_guard lock(s_.st_.mu);
            if (s_.st_.released)
                break;
        }
        // released is checked every 20 ms; waitReadable returning -1 on server stop also ends the
        // wait.
        const int r = s_.waitReadable(Clock::now() + std::chrono::milliseconds(20));
        if (r < 0)
            s_.alive_ = false;
        else if (r > 0)
            checkIncoming(0);
    }
    std::lock_guard lock(s_.st_.mu);
    s_.st_.held = false;
}

bool Reply::beginResult()
{
    if (!s_.alive_ || attention_)
        return false;
    pump();
    checkIncoming(0);
    if (plan_.hold && !held_)
        waitUntilReleased();
    // With delayAfterResults 2, the first two calls pass; the third, with results_ at 2, flushes
    // the two results and waits.
    if (plan_.delay && !delayed_ && results_ == plan_.delayAfterResults && s_.alive_ && !attention_)
        waitDelay(true);
    ++results_;
    return s_.alive_ && !attention_;
}

bool Reply::keepStreaming()
{
    if (!s_.alive_ || attention_)
        return false;
    pump();
    // An ATTENTION is only looked for on every 256th call, keeping the check cheap while rows
    // stream out.
    if (++streamTick_ % 256 == 0)
        checkIncoming(0);
    return s_.alive_ && !attention_;
}

void Reply::finish()
{
    // A batch with fewer results than the delay waits for still takes its time. Nothing is
    // flushed here: the final DONE must not arrive before the end of the message.
    if (plan_.delay && !delayed_ && s_.alive_ && !attention_)
        waitDelay(false);
    if (!s_.alive_)
        return;
    if (attention_)
        writer_.done(Done, DoneAttn, CmdNone);
    if (plan_.mangle) {
        sendMangled();
        return;
    }
    sendRest(pending_.size());
}

void Reply::sendMangled()
{
    switch (*plan_.mangle) {
    case Mangle::How::UnknownToken:
        pending_.insert(pending_.begin(), 0x5A); // no TDS token has this value
        sendRest(pending_.size());
        break;
    case Mangle::How::Truncate:
        // The last token (the final DONE) loses its last byte.
        sendRest(pending_.size() - 1);
        break;
    case Mangle::How::WrongLength: {
        // With 300 bytes pending and packetSize_ 4096, n is 300 and the header claims 8 + 150 =
        // 158 bytes for a 308-byte packet; anything beyond one packet's room is dropped.
        const size_t n = std::min(pending_.size(), s_.packetSize_ - HeaderSize);
        const size_t claimed = HeaderSize + n / 2; // says less than the packet holds
        Bytes pkt{TabularResult,
                  StatusEom,
                  static_cast<uint8_t>(claimed >> 8),
                  static_cast<uint8_t>(claimed),
                  static_cast<uint8_t>(s_.spid_ >> 8),
                  static_cast<uint8_t>(s_.spid_),
                  1,
                  0};
        pkt.insert(pkt.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        s_.sendAll(pkt.data(), pkt.size());
        pending_.clear();
        break;
    }
    }
    // Every mangled reply ends the connection, after giving the client time to read it.
    s_.lingerClose();
}

} // namespace tds
