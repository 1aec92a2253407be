#pragma once
#include "DataPacket.h"
#include "Query.h"

namespace platform::data {

// Packs every row of a query, with its column description, into one self-contained packet.
class Provider {
public:
    explicit Provider(Query* dataSet = nullptr) : dataSet(dataSet) {}

    Query* dataSet;

    // Named as in the design, which app/ follows.
    // Data opens the query when it is closed and closes it again afterwards, also on failure.
    DataPacket Data();
};

} // namespace platform::data
