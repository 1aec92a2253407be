#pragma once

namespace platform::data {

// The SQL wait pointer shown over the whole program while database work runs.
//
// A wait period begins when a command executes, opens or fetches, or a script run
// starts, and ends when that work ends, also by an exception. Periods are not
// counted: the end of any period arms a 50 ms delay after which the default
// pointer comes back, unless a new period begins first. The delay is a timer on
// the user-interface thread, so it only runs out while events are processed; work
// that follows closely on other work therefore never makes the pointer flicker.
//
// Calls from a thread other than the application's, or with no GUI application
// object, change nothing.
class WaitCursor {
public:
    static constexpr int kRestoreDelayMs = 50;

    static void StartWait();
    static void StopWait();

    // True while the wait pointer is set by this class.
    static bool IsWaitShown();

    // One wait period for the lifetime of the guard.
    class Period {
    public:
        Period() { StartWait(); }
        ~Period() { StopWait(); }
        Period(const Period&) = delete;
        Period& operator=(const Period&) = delete;
    };

    WaitCursor() = delete;
};

} // namespace platform::data
