#pragma once
#include "DataPacket.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform::data {

class MemTable;

// One column of a MemTable as FieldByName hands it out. It reads the row that is current
// at the time of reading, so one Field serves a whole walk over the rows.
class Field {
public:
    // Named as in the design, which app/ follows.
    QString AsString() const; // NULL reads as the empty text

    bool isNull() const;
    QString fieldName() const;

private:
    friend class MemTable;
    Field(const MemTable* table, int column, std::uint64_t generation);
    const MemTable& table() const;

    QPointer<const MemTable> table_;
    int column_;
    std::uint64_t generation_;
};

// An in-memory table loaded from a data packet: a copy of its own, a current row, an
// end-of-list flag, and edits that stay in memory. Closed until the first SetData.
//
// The loaded packet is kept as it is (compact); edits, inserts and deletes sit on top of it.
class MemTable : public QObject {
    Q_OBJECT
public:
    explicit MemTable(QObject* parent = nullptr);
    ~MemTable() override;

    // Named as in the design, which app/ follows.
    // SetData closes, takes a copy of the packet and opens on it with the first row current.
    void SetData(const DataPacket& packet);
    void Close();
    void First();
    void Next();
    bool Eof() const { return eof_; }
    Field FieldByName(const QString& name) const;
    int RecordCount() const;

    bool isActive() const { return active_; }
    // -1 while closed or empty.
    int currentRow() const { return current_; }
    // Makes the row current and clears the end-of-list flag.
    void setCurrentRow(int row);

    // Reading without raising, for views: no rows and no fields while closed.
    int rowCount() const;
    int fieldCount() const;
    const FieldDef& fieldDef(int col) const;
    int fieldIndex(const QString& name) const; // without regard to case; -1 if none
    QString value(int row, int col) const;
    bool isNull(int row, int col) const;

    // Edits; they change this table's memory only.
    void setValue(int row, int col, const QString& text);
    void insertRow(int row); // a row of NULLs at row, which becomes current
    void deleteRow(int row);

    std::size_t byteSize() const;

signals:
    void currentRowChanged(int row);
    // Before a move by First or Next: a view should end an edit it holds open now.
    void editEndRequested();
    void aboutToBeReset();
    void wasReset();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void valueChanged(int row, int col);

private:
    friend class Field;

    [[noreturn]] void raise(const QString& message) const;
    void checkActive() const;
    void checkCell(int row, int col) const;
    int idOf(int row) const { return mapped_ ? rowIds_[std::size_t(row)] : row; }
    void ensureMapped();
    const std::optional<QString>* edited(int id, int col) const;
    void moveTo(int row, bool eof);

    static std::uint64_t key(int id, int col) { return (std::uint64_t(std::uint32_t(id)) << 32) | std::uint32_t(col); }

    DataPacket base_;
    // Row ids in display order; ids below base_.rowCount() are packet rows, the others
    // inserted ones. Left empty (identity) until the first insert or delete.
    std::vector<int> rowIds_;
    bool mapped_ = false;
    int nextId_ = 0;
    std::unordered_map<std::uint64_t, std::optional<QString>> edits_;

    bool active_ = false;
    bool eof_ = false;
    int current_ = -1;
    std::uint64_t generation_ = 0; // bumped on every close, so stale Fields are caught
};

} // namespace platform::data
