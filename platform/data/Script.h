#pragma once
#include "ConnectionClient.h"
#include "ScriptProgress.h"
#include <QObject>
#include <QStringList>
#include <vector>

namespace platform::data {

struct ScriptItem {
    QString name;
    QStringList sql; // lines, joined by CR LF after every line
};

// Runs stored SQL scripts on a connection, one batch per statement, reporting to its progress
// display when it has one. A statement that fails on the server is counted and listed, never
// raised.
class Script : public ConnectionClient {
    Q_OBJECT
public:
    explicit Script(QObject* parent = nullptr);
    ~Script() override;

    // Named as in the design, which app/ follows.
    std::vector<ScriptItem> SQLScripts;
    // ExecuteAll runs the first script item. True when no statement failed.
    bool ExecuteAll();

    // Also when it is the connection already set: the next run takes its statement anew.
    void setConnection(Connection* connection);
    ScriptProgress* progress = nullptr;

private:
    struct Outcome {
        bool failed = false;
        QStringList messages; // the error's messages, in order
        qint64 rows = -1;     // rows the driver reported for the batch; -1: none
    };
    Outcome execute(const QString& statement);
    void closeCommand();
    void output(const QString& line);
};

} // namespace platform::data
