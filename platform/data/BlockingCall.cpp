/*
 * Holds one process-wide hook and forwards each notice to it; without one, notices do nothing.
 */
#include "BlockingCall.h"

namespace platform::data {

namespace {
BlockingCallHook* g_hook = nullptr;
}

void setBlockingCallHook(BlockingCallHook* hook)
{
    g_hook = hook;
}

void beforeBlockingCall()
{
    if (g_hook)
        g_hook->beforeBlockingCall();
}

} // namespace platform::data
