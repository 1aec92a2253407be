#pragma once
// The owners of ODBC handles, declared without ODBC's headers so that the headers that hold
// one (a connection, a query) do not bring <sql.h> to every user. An ODBC handle is a void
// pointer and its type and return codes are shorts; Odbc.cpp checks that against <sql.h>.
#include <utility>

namespace platform::data::odbc {

using RawHandle = void*;

// Throws DriverError with the handle's diagnostics unless rc is a success (or "no data").
void check(short rc, short handleType, RawHandle handle, const char* call);

// The handles this layer holds: allocated and not (yet successfully) freed. A handle that
// the driver manager refuses to free (a connection still connected, say) stays counted, so
// a handle left behind shows here even though it stays reachable inside the driver manager.
struct HandleCounts {
    int environments = 0;
    int connections = 0;
    int statements = 0;
};
HandleCounts heldHandles();

class Handle {
public:
    Handle() = default;
    Handle(short type, RawHandle parent);
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : type_(o.type_), h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    RawHandle get() const { return h_; }
    short type() const { return type_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset();
    void check(short rc, const char* call) const { odbc::check(rc, type_, h_, call); }

private:
    short type_ = 0;
    RawHandle h_ = nullptr;
};

// A connection handle that is connected: it disconnects, as far as the driver can, before the
// handle is freed, so no path out of an open connection can leave the login behind.
class OpenConnection {
public:
    OpenConnection() = default;
    // Takes a handle on which SQLDriverConnect has succeeded.
    explicit OpenConnection(Handle dbc) : dbc_(std::move(dbc)) {}
    ~OpenConnection() { close(); }
    OpenConnection(OpenConnection&& o) noexcept = default;
    OpenConnection& operator=(OpenConnection&& o) noexcept;
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

    RawHandle get() const { return dbc_.get(); }
    explicit operator bool() const { return bool(dbc_); }
    void close();

private:
    Handle dbc_;
};

} // namespace platform::data::odbc
