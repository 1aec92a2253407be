#pragma once
// The errors of the data layer. what() is UTF-8, so names and server messages in any script
// survive to the error box.
#include <QString>
#include <exception>
#include <stdexcept>
#include <vector>

namespace platform::data {

// One diagnostic record as the driver reported it.
struct DiagRecord {
    QString sqlState;
    int nativeError = 0;
    QString message;
};

// What the driver or the server reported: every diagnostic record, in order; what() is their
// messages joined by line breaks. When the driver reported none, what() says what failed and
// records() is empty.
class DriverError : public std::runtime_error {
public:
    explicit DriverError(std::vector<DiagRecord> records, const QString& whenNone = QString());

    const std::vector<DiagRecord>& records() const { return records_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    std::vector<DiagRecord> records_;
};

// Misuse or wrong state of our own components: no connection, a closed connection or dataset,
// an unknown field, parameters that cannot be used.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit UsageError(const char* message) : std::runtime_error(message) {}

    QString message() const { return QString::fromUtf8(what()); }
};

// A password that the driver cannot be handed; no login was tried with it.
class UnusablePassword : public UsageError {
public:
    using UsageError::UsageError;
};

// The silent abort: the top-level handler drops it, and every class derived from it,
// without a word.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace platform::data
