/*
 * Copies a Query's column descriptions, then every row from its position onward, into a
 * DataPacket. It opens the query first when it is closed and closes it afterwards only in that
 * case, on success or failure alike.
 */
#include "Provider.h"
#include "Errors.h"

namespace platform::data {

DataPacket Provider::Data()
{
    if (!dataSet)
        throw UsageError("The provider has no dataset.");
    const bool openedHere = !dataSet->isActive();
    if (openedHere)
        dataSet->open();
    try {
        DataPacket packet;
        for (const FieldDef& field : dataSet->fields())
            packet.addField(field);
        const int columns = int(dataSet->fields().size());
        // The walk starts where the query stands, so an open query that was partly read
        // contributes only its remaining rows.
        for (; !dataSet->eof(); dataSet->next()) {
            packet.beginRow();
            for (int c = 0; c < columns; ++c) {
                if (dataSet->isNull(c))
                    packet.addNull();
                else
                    packet.addValue(dataSet->value(c));
            }
            packet.endRow();
        }
        if (openedHere)
            dataSet->Close();
        return packet;
    } catch (...) {
        if (openedHere)
            dataSet->Close();
        throw;
    }
}

} // namespace platform::data
