/*
 * Runs the first item of SQLScripts. Its text is split into batches at GO separators, each batch
 * is executed on one reused statement handle, and an echo, then a row count with timing or the
 * error messages, goes to progress, followed by a closing summary. execute reads every result of a
 * batch until SQL_NO_DATA, turns failures and any diagnostics other than class 01 warnings into a
 * failed Outcome instead of throwing, and closes the cursor before it returns. progress, when set,
 * hears of the run's start, of each statement's line and error count and of the end, and can stop
 * the run between statements.
 */
#include "Script.h"
#include "BlockingCall.h"
#include "Odbc.h"
#include "StatementSplitter.h"
#include "WaitCursor.h"
#include <QElapsedTimer>

namespace platform::data {

namespace {

constexpr int kEchoTrim = 50;
const QString kSeparator = QStringLiteral("GO");

QString elapsed(const QElapsedTimer& timer)
{
    const qint64 ms = timer.elapsed();
    // 3723456 ms gives [1:02:03.456].
    return QStringLiteral("[%1:%2:%3.%4]")
        .arg(ms / 3600000)
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString echo(const QString& statement)
{
    // An 80-character statement shows its first 50 characters followed by " ...".
    return statement.size() > kEchoTrim ? statement.left(kEchoTrim) + QLatin1String(" ...") : statement;
}

QString rowsText(qint64 rows)
{
    // A negative count means none was reported.
    if (rows < 0)
        return QStringLiteral("Ok");
    if (rows == 0)
        return QStringLiteral("no rows processed");
    if (rows == 1)
        return QStringLiteral("1 row processed");
    return QStringLiteral("%1 rows processed").arg(rows);
}

// Server messages below severity 11 arrive as SQLSTATE class 01 (warnings); anything
// else that comes with a success code is an error all the same.
bool holdsError(const std::vector<DiagRecord>& records)
{
    for (const DiagRecord& r : records)
        if (!r.sqlState.startsWith(QLatin1String("01")))
            return true;
    return false;
}

QStringList messagesOf(const std::vector<DiagRecord>& records)
{
    QStringList messages;
    for (const DiagRecord& r : records)
        messages << r.message;
    return messages;
}

} // namespace

Script::Script(QObject* parent) : ConnectionClient(parent) {}

Script::~Script() = default;

void Script::setConnection(Connection* connection)
{
    // The statement handle belongs to the old connection, so it is dropped before the switch.
    statement_.reset();
    ConnectionClient::setConnection(connection);
}

void Script::output(const QString& line)
{
    if (progress)
        progress->lineWritten(line);
}

Script::Outcome Script::execute(const QString& statement)
{
    Outcome outcome;
    auto fail = [&outcome](QStringList messages) {
        outcome.failed = true;
        // Always at least one message, so the ERROR line never ends empty.
        outcome.messages = messages.isEmpty() ? QStringList{QStringLiteral("The statement failed.")} : messages;
    };
    try {
        WaitCursor::Period wait;
        // Allocated once and reused for later statements until it cannot be closed or the
        // connection changes.
        if (!statement_)
            statement_ = odbc::Handle(SQL_HANDLE_STMT, connection_->handle());
        // However the reading ends, the statement is closed before the next one: with results
        // unread the driver then cancels the rest of the batch on the server.
        struct Closer {
            Script* script;
            ~Closer() { script->closeCommand(); }
        } closer{this};

        SQLHSTMT stmt = statement_.get();
        beforeBlockingCall();
        SQLRETURN rc = SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(odbc::wide(statement)), SQL_NTS);
        // Read result after result until the server has no more; the first error ends it.
        while (rc != SQL_NO_DATA) {
            if (!odbc::succeeded(rc)) {
                QStringList messages = messagesOf(odbc::diagnostics(SQL_HANDLE_STMT, stmt));
                // SQL_ERROR without records is left to fail's generic text; any other failing code
                // without records is named with its number.
                if (messages.isEmpty() && rc != SQL_ERROR)
                    messages << QStringLiteral("The statement failed (return code %1).").arg(rc);
                fail(messages);
                break;
            }
            if (rc == SQL_SUCCESS_WITH_INFO) {
                // Informational messages on their own are neither shown nor raised.
                const auto records = odbc::diagnostics(SQL_HANDLE_STMT, stmt);
                if (holdsError(records)) {
                    fail(messagesOf(records));
                    break;
                }
            }
            SQLLEN count = -1;
            // Kept from the last result that reports a count, so a later result without one does
            // not wipe it.
            if (odbc::succeeded(SQLRowCount(stmt, &count)) && count >= 0)
                outcome.rows = count;
            SQLSMALLINT columns = 0;
            if (odbc::succeeded(SQLNumResultCols(stmt, &columns)) && columns > 0) {
                // Rows that a statement returns are read and dropped: the scripts return none.
                while (odbc::succeeded(rc = SQLFetch(stmt))) {
                }
                // Skipping SQLMoreResults takes the failing fetch code back to the loop's head,
                // where it is reported.
                if (rc != SQL_NO_DATA)
                    continue; // the fetch's failure is this result's error
            }
            rc = SQLMoreResults(stmt);
        }
    } catch (const DriverError& e) {
        // Allocation and check failures end the statement as failed instead of leaving ExecuteAll.
        fail(e.records().empty() ? QStringList{e.message()} : messagesOf(e.records()));
    } catch (const std::exception& e) {
        fail({QString::fromUtf8(e.what())});
    }
    return outcome;
}

void Script::closeCommand()
{
    // A statement that cannot be closed (its connection lost, say) is not used again.
    if (statement_ && !odbc::succeeded(SQLFreeStmt(statement_.get(), SQL_CLOSE)))
        statement_.reset();
}

bool Script::ExecuteAll()
{
    WaitCursor::Period wait;
    if (!connection_)
        throw UsageError("The script has no connection.");
    if (SQLScripts.empty())
        throw UsageError("The script holds no script item.");
    // Only the first script item is run.
    const ScriptItem& item = SQLScripts.front();
    const QString text = odbc::sqlText(item.sql);
    if (!connection_->Connected())
        throw UsageError("The connection is not open.");

    QElapsedTimer runTimer;
    runTimer.start();
    int errors = 0;
    auto report = [this, &item](int line, int errors, bool inProgress) {
        if (progress)
            progress->progress(item.name, line, errors, inProgress);
    };
    auto stopRequested = [this] { return progress && progress->stopRequested(); };
    if (progress)
        progress->runStarted();
    report(0, errors, true);
    // A stop asked before the start runs no statement but still prints the summary.
    bool aborted = stopRequested();
    output(QStringLiteral("Running script [%1] ...").arg(item.name));

    StatementSplitter splitter(text, kSeparator);
    while (!aborted) {
        std::optional<Statement> statement = splitter.next();
        if (!statement)
            break;
        // Reported before the stop check, so progress shows the line that was reached.
        report(statement->line, errors, true);
        if (stopRequested()) {
            aborted = true;
            break;
        }
        output(echo(statement->text));
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = execute(statement->text);
        if (outcome.failed) {
            ++errors;
            // The first message carries the ERROR prefix and the others follow on lines of their
            // own.
            output(QLatin1String("ERROR: ") + outcome.messages.value(0));
            for (qsizetype i = 1; i < outcome.messages.size(); ++i)
                output(outcome.messages[i]);
        } else {
            // For example "3 rows processed [0:00:01.250]."
            output(rowsText(outcome.rows) + QLatin1Char(' ') + elapsed(timer) + QLatin1Char('.'));
        }
    }

    QString closing = QStringLiteral("Script [%1] finished").arg(item.name);
    // Gives "without errors", "with [1] error" or "with [N] errors".
    if (errors == 0)
        closing += QLatin1String(" without errors");
    else if (errors == 1)
        closing += QLatin1String(" with [1] error");
    else
        closing += QStringLiteral(" with [%1] errors").arg(errors);
    output(closing + QLatin1Char(' ') + elapsed(runTimer) + QLatin1Char('.'));
    output(QString());
    report(0, errors, false);
    if (progress)
        progress->runEnded();
    // A stopped run without failed statements also returns true.
    return errors == 0;
}

} // namespace platform::data
