#pragma once
// Database lists as the provider hands them over, for the tests of the table and its model.
#include "data/DataPacket.h"
#include "data/MemTable.h"
#include "support/PrintQString.h"
#include <optional>
#include <vector>

namespace testsupport {

constexpr int kWVarChar = -9; // SQL_WVARCHAR, as the driver reports a sysname column

using Cell = std::optional<QString>;

// One column "Name".
inline platform::data::DataPacket nameList(const std::vector<Cell>& names, bool readOnly = false)
{
    platform::data::DataPacket p;
    p.addField("Name", kWVarChar, 128, readOnly);
    for (const Cell& n : names)
        p.appendRow({n});
    return p;
}

// The names from the first row to the end, as the maintenance run walks them.
inline std::vector<QString> walk(platform::data::MemTable& t)
{
    std::vector<QString> seen;
    t.First();
    while (!t.Eof()) {
        seen.push_back(t.FieldByName("name").AsString());
        t.Next();
    }
    return seen;
}

} // namespace testsupport
