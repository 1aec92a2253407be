#pragma once
#include "ConnectionClient.h"
#include "DataPacket.h"
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

namespace platform::data {

// A statement that returns rows, fetched from the server on demand, a rowset at a time.
class Query : public ConnectionClient {
    Q_OBJECT
public:
    static constexpr int RowsetSize = 50;

    explicit Query(QObject* parent = nullptr);
    ~Query() override;

    // Named as in the design, which app/ follows.
    QStringList SQL; // lines, each sent followed by CR LF
    void Close();

    void open();
    bool isActive() const { return bool(statement_); }
    // The open statement, for reading its attributes; null while closed.
    odbc::RawHandle handle() const { return statement_.get(); }

    const std::vector<FieldDef>& fields() const { return fields_; }
    bool eof() const { return eof_; }
    void next();
    bool isNull(int column) const;
    QStringView value(int column) const; // valid until the next next()

    void connectionClosing() override { Close(); }

private:
    // The bound column buffers and the driver's count of rows fetched, in ODBC's types.
    struct Rowset;
    void fetchRowset();

    std::vector<FieldDef> fields_;
    const std::unique_ptr<Rowset> rowset_;
    bool eof_ = true;
};

} // namespace platform::data
