#pragma once
#include <QString>
#include <stdexcept>

namespace platform::data {

// An error of the in-memory data layer (closed dataset, unknown field, misuse of a packet).
// what() is UTF-8 so that field names in any script survive to the error box.
class DataError : public std::runtime_error {
public:
    explicit DataError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit DataError(const char* message) : std::runtime_error(message) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace platform::data
