#pragma once

class QWidget;

namespace platform::ui {

// The look every window of the program shares: Tahoma at 11 pixels (8 points at 96 dpi) for
// the window and everything in it, on the button-face background. Characters Tahoma lacks,
// the Chinese ones above all, come from the system's font fallback.
void applyFormLook(QWidget* form);

} // namespace platform::ui
