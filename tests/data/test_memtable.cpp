/*
 * Checks DataPacket, a table of text cells described by fields that keeps NULL apart from empty
 * text, and MemTable, which loads a copy of a packet through SetData and is walked with First,
 * Next and Eof. Packets are built with addField, then appendRow or beginRow, addValue or addNull,
 * and endRow; once a row exists no field can be added. Misuse must throw UsageError carrying a
 * known phrase, which expectUsageError checks. Later tests cover edits on an open table, how the
 * current row follows inserts and deletes, the editEndRequested signal sent before a move, and the
 * byte size of 32767 names.
 */
#include "data/DataPacket.h"
#include "data/Errors.h"
#include "data/MemTable.h"
#include "support/NameList.h"
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using platform::data::DataPacket;
using platform::data::MemTable;
using platform::data::UsageError;

using namespace testsupport;

namespace {

// Passes only if f throws UsageError whose message contains part; any other exception type leaves
// the test, and a normal return is recorded as a failure.
void expectUsageError(const std::function<void()>& f, const QString& part)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected one with: " << part.toStdString();
    } catch (const UsageError& e) {
        // e.what() is printed on a mismatch so the whole message shows next to the expected
        // fragment.
        EXPECT_TRUE(e.message().contains(part)) << e.what();
    }
}

} // namespace

// --- the data packet --------------------------------------------------------------

TEST(DataPacket, HoldsFieldsAndRowsWithNullApartFromEmpty)
{
    DataPacket p;
    // Name is declared with kWVarChar, size 128 and writable, while Id is read-only; field(1)
    // reads these settings back below.
    p.addField("Name", kWVarChar, 128, false);
    p.addField("Id", 4 /* SQL_INTEGER */, 10, true);
    p.appendRow({QString("数据库一"), QString("7")});
    // Each appendRow takes one optional per field: std::nullopt stores NULL and an empty QString
    // stores empty text, and the checks below must tell them apart.
    p.appendRow({QString(""), std::nullopt});
    p.appendRow({std::nullopt, QString("")});
    // In a QString this character is a surrogate pair, and the value read back must keep both
    // halves.
    p.appendRow({QString("a\U0001F600b"), QString("9")}); // outside the BMP

    ASSERT_EQ(p.fieldCount(), 2);
    EXPECT_EQ(p.field(1).name, "Id");
    EXPECT_EQ(p.field(1).sqlType, 4);
    EXPECT_EQ(p.field(1).size, 10);
    EXPECT_TRUE(p.field(1).readOnly);
    // indexOf ignores letter case, so "ID" finds Id at 1; an unknown name gives -1.
    EXPECT_EQ(p.indexOf(u"ID"), 1);
    EXPECT_EQ(p.indexOf(u"nope"), -1);

    // One cell per entry: text is what value must return, and null is what isNull must report,
    // since a NULL cell also reads as empty text.
    struct Expect {
        int row, col;
        const char16_t* text;
        bool null;
    };
    const Expect cases[] = {
        {0, 0, u"数据库一", false},
        {0, 1, u"7", false},
        {1, 0, u"", false},
        {1, 1, u"", true},
        {2, 0, u"", true},
        {2, 1, u"", false},
        {3, 0, u"a\U0001F600b", false},
    };
    ASSERT_EQ(p.rowCount(), 4);
    for (const Expect& e : cases) {
        SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << e.col);
        EXPECT_EQ(p.value(e.row, e.col), QString::fromUtf16(e.text));
        EXPECT_EQ(p.isNull(e.row, e.col), e.null);
    }
}

TEST(DataPacket, MisuseRaisesAndLeavesNoHalfRow)
{
    DataPacket p;
    p.addField("A");
    p.addField("B");
    p.appendRow({QString("a1"), QString("b1")});

    // Too few or too many values are rejected; the row count at the end shows that rejected calls
    // add no row.
    expectUsageError([&] { p.appendRow({QString("only one")}); }, "needs 2 values");
    expectUsageError([&] { p.appendRow({QString("1"), QString("2"), QString("3")}); }, "More values");
    // With a row present the field list is fixed.
    expectUsageError([&] { p.addField("C"); }, "already holds rows");
    expectUsageError([&] { p.value(1, 0); }, "out of range");
    // Row 1 does not exist yet and column 2 lies past the two fields, so both reads are out of
    // range.
    expectUsageError([&] { p.value(0, 2); }, "out of range");
    expectUsageError([&] { DataPacket().beginRow(); }, "without fields");

    // A fetch that fails inside a row: the next row starts clean.
    p.beginRow();
    // This row is never ended; the next beginRow drops it, so row 1 holds a2 and NULL, not half
    // and a2.
    p.addValue(u"half");
    p.beginRow();
    p.addValue(u"a2");
    p.addNull();
    p.endRow();

    // a1/b1 and a2/NULL; the dropped half row is not counted.
    ASSERT_EQ(p.rowCount(), 2);
    EXPECT_EQ(p.value(0, 0), "a1");
    EXPECT_EQ(p.value(0, 1), "b1");
    EXPECT_EQ(p.value(1, 0), "a2");
    EXPECT_TRUE(p.isNull(1, 1));
}

TEST(DataPacket, CopiesAreIndependent)
{
    // The checks below show a as one field with rows x and y.
    DataPacket a = nameList({QString("x"), QString("y")});
    DataPacket b = a;
    b.appendRow({QString("z")});
    // clear empties fields and rows of a only, and b keeps three rows, so the copy shares nothing
    // that clear or appendRow can reach.
    a.clear();

    EXPECT_EQ(a.fieldCount(), 0);
    EXPECT_EQ(a.rowCount(), 0);
    ASSERT_EQ(b.rowCount(), 3);
    EXPECT_EQ(b.value(0, 0), "x");
    EXPECT_EQ(b.value(2, 0), "z");
}

// --- walking the table --------------------------------------------------------------

TEST(MemTable, WalksEveryRowInOrderThenStaysAtEnd)
{
    // Several rows, one row and no rows.
    const std::vector<std::vector<QString>> lists = {{"alpha", "beta", "gamma"}, {"solo"}, {}};
    for (const auto& names : lists) {
        SCOPED_TRACE(names.size());
        std::vector<Cell> cells(names.begin(), names.end());
        MemTable t;
        t.SetData(nameList(cells));

        // Loading makes row 0 current, or row -1 with Eof already set when there are no rows.
        EXPECT_EQ(t.Eof(), names.empty()) << "right after loading";
        EXPECT_EQ(t.currentRow(), names.empty() ? -1 : 0);
        EXPECT_EQ(walk(t), names);
        EXPECT_TRUE(t.Eof());
        // After the walk the last row stays current instead of moving past the end; for the empty
        // list last is -1.
        const int last = int(names.size()) - 1;
        EXPECT_EQ(t.currentRow(), last) << "the last row stays current";

        t.Next(); // once at the end, a further move does nothing
        EXPECT_TRUE(t.Eof());
        EXPECT_EQ(t.currentRow(), last);
        if (!names.empty()) {
            // Because the last row stays current, a field read after the walk gives the last name.
            EXPECT_EQ(t.FieldByName("Name").AsString(), names.back());
        }

        t.First();
        EXPECT_EQ(t.Eof(), names.empty()) << "First clears the flag unless the list is empty";
        EXPECT_EQ(walk(t), names) << "a second walk sees the same rows";
    }
}

TEST(MemTable, ClosedTableRaisesOnEveryReadAndMove)
{
    MemTable t;
    // The object name goes in front of the error text, as the last check shows.
    t.setObjectName("ClientDataSet1");
    MemTable reopened;
    reopened.SetData(nameList({QString("a")}));
    // An opened then closed table must act exactly like one never opened.
    reopened.Close();

    for (MemTable* table : {&t, &reopened}) {
        EXPECT_FALSE(table->isActive());
        // These reads do not raise on a closed table: Eof is false and there are no rows or
        // fields, unlike the operations below.
        EXPECT_FALSE(table->Eof());
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_EQ(table->fieldCount(), 0);
        const std::vector<std::function<void()>> ops = {
            [&] { table->First(); },       [&] { table->Next(); },
            [&] { table->RecordCount(); }, [&] { table->FieldByName("Name"); },
            [&] { table->insertRow(0); },
        };
        for (const auto& op : ops)
            expectUsageError(op, "Cannot perform this operation on a closed dataset");
    }
    // A named table says which one it is.
    expectUsageError([&] { t.First(); }, "ClientDataSet1: Cannot perform");
}

TEST(MemTable, CloseOnClosedTableDoesNothing)
{
    MemTable t;
    // Counts aboutToBeReset; closing a table that is already closed must emit none.
    QSignalSpy resets(&t, &MemTable::aboutToBeReset);
    t.Close();
    t.Close();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_FALSE(t.isActive());
}

TEST(MemTable, FieldByNameIgnoresCaseAndRaisesOnUnknownName)
{
    MemTable t;
    t.SetData(nameList({QString("one"), QString("two")}));
    for (const char* name : {"name", "NAME", "Name", "nAmE"})
        EXPECT_EQ(t.FieldByName(name).AsString(), "one") << name;

    expectUsageError([&] { t.FieldByName("x"); }, "Field 'x' not found");
    // A longer name is no match, only the whole name in any case.
    expectUsageError([&] { t.FieldByName("Names"); }, "Field 'Names' not found");
    expectUsageError([&] { t.FieldByName(""); }, "Field '' not found");
}

TEST(MemTable, FieldReadsTheRowCurrentAtReadingAndFailsOnceReloaded)
{
    MemTable t;
    t.SetData(nameList({QString("one"), QString("two")}));
    // The handle keeps the declared spelling Name whatever case was asked for.
    const auto f = t.FieldByName("name");
    EXPECT_EQ(f.fieldName(), "Name");
    t.Next();
    // The handle reads the row current when AsString is called, not the one current when it was
    // made, so after Next it gives two.
    EXPECT_EQ(f.AsString(), "two");

    t.SetData(nameList({QString("three")}));
    // A new SetData or a Close makes older handles raise instead of reading the new rows.
    expectUsageError([&] { f.AsString(); }, "no longer exists");
    t.Close();
    expectUsageError([&] { f.AsString(); }, "no longer exists");
}

TEST(MemTable, RecordCountOfOpenTable)
{
    for (int n : {0, 1, 51}) {
        std::vector<Cell> cells;
        for (int i = 0; i < n; ++i)
            cells.push_back(QString("db%1").arg(i));
        MemTable t;
        t.SetData(nameList(cells));
        EXPECT_EQ(t.RecordCount(), n);
    }
}

TEST(MemTable, SetDataReplacesEverythingWithFirstRowCurrent)
{
    MemTable t;
    // Edits, a deletion and a walk to the end come first, so the checks show SetData drops all of
    // them.
    t.SetData(nameList({QString("old1"), QString("old2"), QString("old3")}));
    t.setValue(0, 0, "edited");
    t.deleteRow(1);
    walk(t);
    ASSERT_TRUE(t.Eof());

    DataPacket other;
    other.addField("Other");
    other.addField("Name");
    other.appendRow({QString("o"), QString("new1")});
    other.appendRow({QString("p"), QString("new2")});
    // Name is the second field here, so FieldByName must find it by name, not position.
    t.SetData(other);

    EXPECT_TRUE(t.isActive());
    EXPECT_FALSE(t.Eof());
    EXPECT_EQ(t.currentRow(), 0);
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.fieldCount(), 2);
    EXPECT_EQ(t.FieldByName("name").AsString(), "new1");
    EXPECT_EQ(walk(t), (std::vector<QString>{"new1", "new2"}));

    // An empty packet that still has its Name field keeps the table open with no current row.
    t.SetData(nameList({}));
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.currentRow(), -1);
    EXPECT_EQ(t.FieldByName("name").AsString(), "") << "no current row reads as empty";
}

TEST(MemTable, PacketWithoutFieldsLeavesTableClosed)
{
    MemTable t;
    t.SetData(nameList({QString("a")}));
    // A packet with no fields is refused, and the table that was open before ends up closed
    // instead of keeping its old rows.
    expectUsageError([&] { t.SetData(DataPacket()); }, "no field description");
    EXPECT_FALSE(t.isActive());
}

TEST(MemTable, HoldsACopyIndependentOfThePacket)
{
    DataPacket p = nameList({QString("a"), QString("b")});
    MemTable t;
    // The table takes a copy: appendRow and clear on p do not reach it, and the table's edits do
    // not reach the packet.
    t.SetData(p);

    p.appendRow({QString("c")});
    t.setValue(0, 0, "changed");
    p.clear();

    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(walk(t), (std::vector<QString>{"changed", "b"}));

    DataPacket q = nameList({QString("a")});
    MemTable u;
    u.SetData(q);
    u.setValue(0, 0, "z");
    u.insertRow(0);
    EXPECT_EQ(q.rowCount(), 1) << "edits never reach the packet";
    EXPECT_EQ(q.value(0, 0), "a");
}

TEST(MemTable, NullStaysApartFromEmpty)
{
    MemTable t;
    // Row 0 NULL, row 1 empty text, row 2 x.
    t.SetData(nameList({std::nullopt, QString(""), QString("x")}));
    const bool nulls[] = {true, false, false};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(t.isNull(r, 0), nulls[r]) << r;
        // FieldByName reads the current row, so it is moved to each row in turn.
        t.setCurrentRow(r);
        EXPECT_EQ(t.FieldByName("name").isNull(), nulls[r]) << r;
    }
    t.First();
    EXPECT_EQ(t.FieldByName("name").AsString(), "") << "NULL reads as empty text";

    // Writing empty text over a NULL stores text.
    t.setValue(0, 0, "");
    EXPECT_FALSE(t.isNull(0, 0)) << "an empty text written is no longer NULL";
    // Index 3 is one past the last of three rows, so this appends.
    t.insertRow(3);
    EXPECT_TRUE(t.isNull(3, 0)) << "an inserted row starts as NULL";
}

TEST(MemTable, InsertAndDeleteKeepTheCurrentRowSensible)
{
    // act runs on a fresh table of a, b, c, d with row 0 current; rows, current and eof are the
    // expected state afterwards.
    struct Case {
        const char* what;
        std::function<void(MemTable&)> act;
        std::vector<QString> rows;
        int current;
        bool eof;
    };
    const std::vector<Case> cases = {
        {"delete before current",
         [](MemTable& t) {
             t.setCurrentRow(2);
             // Deleting row 0 while c at 2 is current shifts current to 1, still c.
             t.deleteRow(0);
         },
         {"b", "c", "d"},
         1,
         false},
        {"delete current",
         [](MemTable& t) {
             t.setCurrentRow(1);
             // Deleting the current row keeps the index, which now holds c.
             t.deleteRow(1);
         },
         {"a", "c", "d"},
         1,
         false},
        {"delete current last",
         [](MemTable& t) {
             t.setCurrentRow(3);
             // Deleting the current last row moves current back to the new last row, 2.
             t.deleteRow(3);
         },
         {"a", "b", "c"},
         2,
         false},
        {"delete after current", [](MemTable& t) { t.deleteRow(3); }, {"a", "b", "c"}, 0, false},
        {"delete all",
         [](MemTable& t) {
             // Removing all four rows leaves current -1 and Eof set.
             for (int i = 0; i < 4; ++i)
                 t.deleteRow(0);
         },
         {},
         -1,
         true},
        {"insert becomes current",
         [](MemTable& t) {
             t.setCurrentRow(2);
             // The inserted row becomes current, 1 here though 2 was current before.
             t.insertRow(1);
             t.setValue(1, 0, "n");
         },
         {"a", "n", "b", "c", "d"},
         1,
         false},
        {"insert at end after walk",
         [](MemTable& t) {
             // The walk sets Eof; inserting at 4, one past the end, makes the new row current and
             // clears Eof.
             walk(t);
             t.insertRow(4);
             t.setValue(4, 0, "e");
         },
         {"a", "b", "c", "d", "e"},
         4,
         false},
        {"edit then delete then insert",
         [](MemTable& t) {
             t.setValue(1, 0, "B");
             // B was edited at 1; deleting a moves it to 0, and the row inserted at 0 then becomes
             // current and takes z.
             t.deleteRow(0);
             t.insertRow(0);
             t.setValue(0, 0, "z");
         },
         {"z", "B", "c", "d"},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemTable t;
        t.SetData(nameList({QString("a"), QString("b"), QString("c"), QString("d")}));
        c.act(t);
        EXPECT_EQ(t.currentRow(), c.current);
        EXPECT_EQ(t.Eof(), c.eof);
        std::vector<QString> rows;
        // Rows are read by index, apart from the current row; the walk then checks that moving
        // agrees.
        for (int r = 0; r < t.rowCount(); ++r)
            rows.push_back(t.value(r, 0));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(walk(t), c.rows) << "a walk sees the edited list";
    }
}

TEST(MemTable, BadEditsRaise)
{
    MemTable t;
    // The read-only flag makes setValue raise; deleteRow(1) is past one row, insertRow(2) is
    // beyond one past the end, and -1 is no row.
    t.SetData(nameList({QString("a")}, /*readOnly=*/true));
    expectUsageError([&] { t.setValue(0, 0, "x"); }, "Field 'Name' cannot be modified");
    expectUsageError([&] { t.deleteRow(1); }, "out of range");
    expectUsageError([&] { t.insertRow(2); }, "out of range");
    expectUsageError([&] { t.setCurrentRow(-1); }, "out of range");
    // The failed edits changed nothing.
    EXPECT_EQ(t.value(0, 0), "a");
}

TEST(MemTable, FirstAndNextLetAViewEndItsEditBeforeMoving)
{
    MemTable t;
    t.SetData(nameList({QString("a"), QString("b")}));
    // Leaves row 1 current with Eof set.
    walk(t);
    // A grid with an editor open on the current row commits it when asked, before the move.
    std::vector<int> askedAt;
    // editEndRequested comes before First or Next moves, so the handler sees the old row current
    // and, on its first call only, writes typed into it.
    QObject::connect(&t, &MemTable::editEndRequested, [&] {
        askedAt.push_back(t.currentRow());
        if (askedAt.size() == 1)
            t.setValue(t.currentRow(), 0, "typed");
    });
    // First asks while row 1 is current, so typed lands on row 1, then row 0 becomes current.
    t.First();
    EXPECT_EQ(t.currentRow(), 0);
    EXPECT_EQ(t.value(1, 0), "typed") << "saved on the row the grid had open";
    t.Next();
    // Next asks again at row 0 before moving: rows 1 then 0.
    EXPECT_EQ(askedAt, (std::vector<int>{1, 0}));
    EXPECT_EQ(walk(t), (std::vector<QString>{"a", "typed"}));
}

// --- 32,767 names -----------------------------------------------------------------------

TEST(MemTable, HoldsTheLargestListCompactly)
{
    // %1 is padded to five digits with zeros, so the first and last names are known exactly.
    constexpr int kRows = 32767;
    DataPacket p;
    p.addField("Name", kWVarChar, 128, false);
    std::size_t chars = 0;
    for (int i = 0; i < kRows; ++i) {
        const QString name = QStringLiteral("库_%1").arg(i, 5, 10, QLatin1Char('0'));
        // chars totals the UTF-16 length of every name, the base of the size bound.
        chars += std::size_t(name.size());
        p.beginRow();
        p.addValue(name);
        p.endRow();
    }
    ASSERT_EQ(p.rowCount(), kRows);

    const DataPacket copy = p;
    MemTable t;
    t.SetData(copy);
    ASSERT_EQ(t.RecordCount(), kRows);
    EXPECT_EQ(t.value(0, 0), "库_00000");
    EXPECT_EQ(t.value(kRows - 1, 0), "库_32766");

    int visited = 0;
    // Counts a full First/Next/Eof walk over every row.
    for (t.First(); !t.Eof(); t.Next())
        ++visited;
    EXPECT_EQ(visited, kRows);

    // Two bytes a character plus a few per row, far below a QString per name.
    const std::size_t bound = chars * 2 + std::size_t(kRows) * 5 + 4096;
    // The packet copy and the loaded table must both stay under the bound.
    EXPECT_LE(copy.byteSize(), bound);
    EXPECT_LE(t.byteSize(), bound);
}
