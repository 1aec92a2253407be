#pragma once
#include "Connection.h"
#include "OdbcHandles.h"
#include <QObject>
#include <QPointer>

namespace platform::data {

// Something that holds work on a connection (a query, a script): it is attached to the
// connection it is given, and lets go of its statement before that connection closes or
// changes.
class ConnectionClient : public QObject {
    Q_OBJECT
public:
    explicit ConnectionClient(QObject* parent = nullptr) : QObject(parent) {}
    ~ConnectionClient() override;

    void setConnection(Connection* connection);
    Connection* connection() const { return connection_; }

    // The connection closes, or the client moves to another: the work held on it ends.
    virtual void connectionClosing() { statement_.reset(); }

protected:
    // Guarded: the connection may be destroyed first (an owner frees its children in order).
    QPointer<Connection> connection_;
    odbc::Handle statement_;
};

} // namespace platform::data
