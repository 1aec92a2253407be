#pragma once
#include "data/WaitCursor.h"

namespace platform::ui {

// Shows the data layer's wait periods as the application's override cursor.
class WaitPointer : public data::WaitCursorHook {
public:
    void showWait() override;
    void restore() override;
};

} // namespace platform::ui
