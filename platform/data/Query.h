#pragma once
#include "Connection.h"
#include "DataPacket.h"
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <vector>

namespace platform::data {

// A statement that returns rows, fetched from the server on demand, a rowset at a time.
class Query : public QObject, public ConnectionClient {
    Q_OBJECT
public:
    static constexpr int RowsetSize = 50;

    explicit Query(QObject* parent = nullptr);
    ~Query() override;

    void setConnection(Connection* connection);
    Connection* connection() const { return connection_; }

    QStringList SQL;  // lines, each sent followed by CR LF

    void Open();
    void Close();
    bool Active() const { return bool(stmt_); }
    // The open statement, for reading its attributes; null while closed.
    SQLHSTMT handle() const { return stmt_.get(); }

    const std::vector<FieldDef>& fields() const { return fields_; }
    bool Eof() const { return eof_; }
    void Next();
    bool isNull(int column) const;
    QStringView value(int column) const;  // valid until the next Next()

    void connectionClosing() override { Close(); }

private:
    struct ColumnBuffer {
        qsizetype width = 0;  // characters, without the terminator
        std::vector<SQLWCHAR> data;
        std::vector<SQLLEN> indicator;
    };
    void fetchRowset();

    // Guarded: the connection may be destroyed first (an owner frees its children in order).
    QPointer<Connection> connection_;
    odbc::Handle stmt_;
    std::vector<FieldDef> fields_;
    std::vector<ColumnBuffer> buffers_;
    SQLULEN rowsFetched_ = 0;
    SQLULEN position_ = 0;
    bool eof_ = true;
};

} // namespace platform::data
