// Reads a stand-in model from JSON:
// { "saPassword": "...", "databases": [ { "name": "...", "online": true,
//     "modifyLog": [1, 2, null],            (absent: no T_MODIFYLOG table)
//     "tables": [ { "name": "...", "schema": "dbo", "objectId": 101 } ] } ] }
#pragma once

#include "TdsServer.h"

#include <QString>

namespace tds {

// Throws std::runtime_error with a readable message when the file is missing or malformed.
Model loadModel(const QString& path);
Model parseModel(const QByteArray& json);

} // namespace tds
