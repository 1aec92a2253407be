#pragma once
#include "Connection.h"
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <vector>

namespace platform::data {

class ScriptDialog;

struct ScriptItem {
    QString Name;
    QStringList SQL;  // lines, joined by CR LF after every line
};

// Runs stored SQL scripts on a connection, one batch per statement, under the progress
// dialog. A statement that fails on the server is counted and listed, never raised.
class Script : public QObject, public ConnectionClient {
    Q_OBJECT
public:
    explicit Script(QObject* parent = nullptr);
    ~Script() override;

    void setConnection(Connection* connection);
    Connection* connection() const { return connection_; }

    std::vector<ScriptItem> SQLScripts;
    ScriptDialog* Dialog = nullptr;

    // Runs the first script item. True when no statement failed.
    bool ExecuteAll();

    void connectionClosing() override { command_.reset(); }

private:
    struct Outcome {
        bool failed = false;
        QStringList messages;  // the error's messages, in order
        qint64 rows = -1;      // rows the driver reported for the batch; -1: none
    };
    Outcome execute(const QString& statement);
    void closeCommand();
    void output(const QString& line);

    // Guarded: the connection may be destroyed before the script (siblings of one window).
    QPointer<Connection> connection_;
    odbc::Handle command_;
};

} // namespace platform::data
