#pragma once
#include <QString>

// The password of the login sa. Taken from DBMAINT_SA_PASSWORD when that is set; otherwise
// asked once with a masked prompt and kept in memory for the program's life. Cancel raises
// the silent abort. The value is never shown, logged or written anywhere.
namespace PasswordSetting {
QString value();
}
