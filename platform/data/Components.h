#pragma once
// Components the window owns that carry no behaviour of their own here.
#include <QObject>
#include <QString>

namespace platform::data {

class Connection;

// A transaction object registered on a connection. Nothing starts it: every statement
// runs in the server's auto-commit mode.
class Transaction : public QObject {
    Q_OBJECT
public:
    explicit Transaction(QObject* parent = nullptr) : QObject(parent) {}
    Connection* connection = nullptr;
};

// Settings for a driver that no connection here uses. It registers with the driver
// manager while it exists and is never applied.
class DriverLink : public QObject {
    Q_OBJECT
public:
    explicit DriverLink(const QString& driverId, QObject* parent = nullptr);
    ~DriverLink() override;
    QString driverId() const { return driverId_; }
    static bool isRegistered(const QString& driverId);

private:
    QString driverId_;
};

// Names the implementation of the wait pointer; the pointer itself is WaitCursor.
class WaitCursorProvider : public QObject {
    Q_OBJECT
public:
    explicit WaitCursorProvider(QObject* parent = nullptr) : QObject(parent) {}
    QString provider = QStringLiteral("Forms");
};

} // namespace platform::data
