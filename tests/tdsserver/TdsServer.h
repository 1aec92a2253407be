// A small SQL Server stand-in for the tests: speaks TDS 7.1-7.4 over TCP on 127.0.0.1,
// logs clients in, and answers the program's SQL texts on an in-memory model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tds {

// All names are UTF-8.
struct UserTable {
    std::string name{};
    std::string schema = "dbo";
    int objectId = 0;
    int rebuilds = 0; // how often DBCC DBREINDEX rebuilt this table
};

struct Database {
    std::string name{};
    bool online = true;
    // nullopt: the database has no T_MODIFYLOG table; else one F_sysindex per row, nullopt = NULL.
    std::optional<std::vector<std::optional<int64_t>>> modifyLog{};
    std::vector<UserTable> tables{};
};

struct Model {
    std::string saPassword{};
    std::vector<Database> databases{}; // user databases; master, model, msdb and tempdb are implicit
};

struct Event {
    enum class Kind { Login, LoginFailed, Batch, Attention, Disconnect } kind = Kind::Login;
    int session = 0;        // the SPID
    std::string database{}; // the session's database; for Login/LoginFailed the one requested
    std::string text{};     // Batch: the exact text; LoginFailed: the error
    std::string user{};
    std::string password{};
    std::string appName{};
};

struct DropRule {
    std::string batchContains{}; // "" = any batch
    size_t afterBytes = 0;       // bytes of the reply (packet headers included) sent before the socket is closed
};

// A malformed reply to the first matching batch; the connection is closed after it.
//   Truncate:     the token stream stops in the middle of a token, in a packet marked last;
//   UnknownToken: the reply starts with a byte that is no TDS token;
//   WrongLength:  the packet header's length field is shorter than the packet.
struct Mangle {
    enum class How { Truncate, UnknownToken, WrongLength } how = How::Truncate;
    std::string batchContains{};
};

// A message as SQL Server sends it: in an ERROR or an INFO token, with its number and class.
struct ServerMessage {
    bool asError = true; // false: sent in an INFO token, whatever its class
    int number = 50000;
    int severity = 16; // the class; 11 and above is an error to the client
    std::string text{};
};

// Messages that answer a batch in place of running it, followed by one DONE, which is marked
// as an error when a message has a class of 11 or more.
struct CannedReply {
    std::string batchContains{}; // "" = any batch
    std::vector<ServerMessage> messages{};
};

struct Faults {
    std::chrono::milliseconds loginDelay{0};
    std::chrono::milliseconds batchDelay{0};
    std::string delayBatchContains{}; // "" = every batch
    // The delay is spent after this many results of the batch have gone out (they are sent
    // at once), as if the statement that yields the next one were slow. 0: before the first.
    size_t delayAfterResults = 0;
    bool refuseLogin = false;              // every login fails with 18456
    bool silent = false;                   // accept TCP, never answer anything (a pre-TDS 7 login is closed at once)
    bool dropAtLogin = false;              // close right after reading LOGIN7
    std::optional<DropRule> dropInReply{}; // once
    std::optional<Mangle> mangle{};        // once
    // Set: loginDelay holds only the logins that ask for this database.
    std::string loginDelayDatabase{};
    // Set: the login's reply names this database (ENVCHANGE and message) in place of the one
    // logged in to, as a client that landed elsewhere would be told. The session stays put.
    std::string loginReplyDatabase{};
    bool refuseList = false;                 // the list query is answered with a permission error
    std::optional<CannedReply> answerWith{}; // every matching batch
    // The first batch that contains this text ("" = any) waits before its first result until
    // release() is called, the client sends an ATTENTION or hangs up, or the server stops.
    std::optional<std::string> holdBatch{};
};

class Server {
public:
    explicit Server(Model m = {}, uint16_t port = 4311); // port 0 = any free port
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void start(); // throws std::runtime_error when the port cannot be bound
    void stop();  // closes the listener and every client connection, joins all threads
    uint16_t port() const;

    void setModel(Model);
    Model model() const; // a snapshot, with the T_MODIFYLOG rows and rebuild counts as they are now

    void setFaults(Faults);

    // True once a batch held by Faults::holdBatch, or a login held by Faults::loginDelay, has
    // arrived and waits (false when the timeout passes first). release() lets a held batch go on.
    bool waitUntilHeld(std::chrono::milliseconds timeout) const;
    void release();

    std::vector<Event> events() const;
    void clearEvents();
    std::vector<std::string> batches() const; // texts of the Batch events, in order

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tds
