#pragma once
#include <QString>
#include <stdexcept>
#include <vector>

namespace platform::data {

// One diagnostic record as the driver reported it.
struct DiagRecord {
    QString sqlState;
    int nativeError = 0;
    QString message;
};

// An error of the driver or the server: carries every message reported, in order.
// what() is the messages joined by line breaks, UTF-8.
class OdbcError : public std::runtime_error {
public:
    explicit OdbcError(std::vector<DiagRecord> records);
    explicit OdbcError(const QString& message);

    const std::vector<DiagRecord>& records() const { return records_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    std::vector<DiagRecord> records_;
};

} // namespace platform::data
