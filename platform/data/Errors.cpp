/*
 * Builds DriverError's what(): the records' messages, one per line, or the caller's text when
 * there are none.
 */
#include "Errors.h"
#include <QStringList>

namespace platform::data {

namespace {
std::string joinMessages(const std::vector<DiagRecord>& records, const QString& whenNone)
{
    if (records.empty())
        return whenNone.toStdString();
    QStringList lines;
    for (const auto& r : records)
        lines << r.message;
    return lines.join(QLatin1Char('\n')).toStdString();
}
} // namespace

// The base is built first, so records are joined before being moved into records_.
DriverError::DriverError(std::vector<DiagRecord> records, const QString& whenNone)
    : std::runtime_error(joinMessages(records, whenNone)), records_(std::move(records))
{
}

} // namespace platform::data
