#pragma once
#include <QIcon>

namespace platform::ui {

// The program's icon, painted here: a database drum with a green tick of maintenance.
QIcon programIcon();

} // namespace platform::ui
