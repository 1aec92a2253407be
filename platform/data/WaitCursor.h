#pragma once

namespace platform::data {

// Shows and restores the wait pointer; the user interface installs one (WaitCursor::setHook).
class WaitCursorHook {
public:
    virtual void showWait() = 0;
    virtual void restore() = 0;

protected:
    ~WaitCursorHook() = default;
};

// The SQL wait pointer shown over the whole program while database work runs.
//
// A wait period begins when a command executes, opens or fetches, or a script run
// starts, and ends when that work ends, also by an exception. Periods are not
// counted: the end of any period arms a 50 ms delay after which the default
// pointer comes back, unless a new period begins first. The delay is a timer on
// the application's thread, so it only runs out while events are processed; work
// that follows closely on other work therefore never makes the pointer flicker.
//
// Calls from a thread other than the application's, or with no application object,
// change nothing. Without a hook the periods are kept all the same, and nothing is shown.
class WaitCursor {
public:
    static constexpr int kRestoreDelayMs = 50;

    static void start();
    static void stop();

    // True while the wait pointer counts as shown.
    static bool isWaitShown();

    // The hook that shows the pointer (null: none). A pointer shown by the old hook is
    // restored by it and shown by the new one.
    static void setHook(WaitCursorHook* hook);

    // One wait period for the lifetime of the guard.
    class Period {
    public:
        Period() { start(); }
        ~Period() { stop(); }
        Period(const Period&) = delete;
        Period& operator=(const Period&) = delete;
    };

    WaitCursor() = delete;
};

} // namespace platform::data
