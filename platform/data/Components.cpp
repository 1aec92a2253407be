/*
 * Keeps a static list of live DriverLink ids for isRegistered to search.
 */
#include "Components.h"
#include <QStringList>

namespace platform::data {

namespace {
QStringList& registeredLinks()
{
    static QStringList links;
    return links;
}
} // namespace

DriverLink::DriverLink(const QString& driverId, QObject* parent) : QObject(parent), driverId_(driverId)
{
    registeredLinks() << driverId_;
}

DriverLink::~DriverLink()
{
    // Removes one occurrence only, so an id held by two links stays registered until both are
    // destroyed.
    registeredLinks().removeOne(driverId_);
}

bool DriverLink::isRegistered(const QString& driverId)
{
    return registeredLinks().contains(driverId);
}

} // namespace platform::data
