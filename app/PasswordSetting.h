#pragma once
#include <QString>

// The password of the login sa. Taken from DBMAINT_SA_PASSWORD when that is set; otherwise
// asked with a masked prompt when a connection first needs it and kept in memory. Cancel
// raises the silent abort. The value is never shown, logged or written anywhere.
namespace PasswordSetting {
QString value();
// The server refused the password, or the driver cannot take it: a prompted value is dropped,
// so the next use asks again.
// A value from the environment is never asked for, so it stays.
void refused();
} // namespace PasswordSetting
