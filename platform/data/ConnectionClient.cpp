/*
 * Keeps the client attached to exactly the connection it holds, releasing held work before it
 * moves.
 */
#include "ConnectionClient.h"

namespace platform::data {

ConnectionClient::~ConnectionClient()
{
    statement_.reset();
    if (connection_)
        connection_->detach(this);
}

void ConnectionClient::setConnection(Connection* connection)
{
    if (connection_ == connection)
        return;
    // Virtual: subclasses end their work while the old connection is still attached.
    connectionClosing();
    if (connection_)
        connection_->detach(this);
    connection_ = connection;
    if (connection_)
        connection_->attach(this);
}

} // namespace platform::data
