#pragma once

class QWidget;

namespace platform::ui {

// How the process was asked to show its main window when it was started.
enum class ShowRequest { Normal, Maximized, Minimized };

// The request the process was started with. Only Windows passes one (STARTUPINFO); on
// other systems the window opens in its normal state.
ShowRequest startShowRequest();

// Shows a window in the state asked for; Minimized does not activate it.
void showWindowAs(QWidget* window, ShowRequest request);

} // namespace platform::ui
