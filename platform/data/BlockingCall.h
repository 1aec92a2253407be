#pragma once

namespace platform::data {

// Told right before the program waits on the server in a blocking call (a batch sent, a
// login). Nothing runs on the program's thread until the call returns, so the user interface
// installs one to put what it holds back on the screen first.
class BlockingCallHook {
public:
    virtual void beforeBlockingCall() = 0;

protected:
    ~BlockingCallHook() = default;
};

// The installed hook (null: none).
void setBlockingCallHook(BlockingCallHook* hook);

// Called by the data layer right before each call that waits for the server.
void beforeBlockingCall();

} // namespace platform::data
