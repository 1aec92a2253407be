#include "Provider.h"
#include "DataError.h"

namespace platform::data {

DataPacket Provider::Data()
{
    if (!DataSet)
        throw DataError("The provider has no dataset.");
    const bool openedHere = !DataSet->Active();
    if (openedHere)
        DataSet->Open();
    try {
        DataPacket packet;
        for (const FieldDef& field : DataSet->fields())
            packet.addField(field);
        const int columns = int(DataSet->fields().size());
        for (; !DataSet->Eof(); DataSet->Next()) {
            packet.beginRow();
            for (int c = 0; c < columns; ++c) {
                if (DataSet->isNull(c))
                    packet.addNull();
                else
                    packet.addValue(DataSet->value(c));
            }
            packet.endRow();
        }
        if (openedHere)
            DataSet->Close();
        return packet;
    } catch (...) {
        if (openedHere)
            DataSet->Close();
        throw;
    }
}

} // namespace platform::data
