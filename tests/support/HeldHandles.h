#pragma once
#include "data/OdbcHandles.h"
#include <cstdio>

namespace testsupport {

// The driver manager keeps every handle reachable, so the leak checker cannot see one that
// is never freed; our layer's count can. Turns a passing run into a failure when a handle
// is still held after the last test.
inline int failOnHeldHandles(int rc)
{
    const auto held = platform::data::odbc::heldHandles();
    if (held.connections != 0 || held.statements != 0) {
        std::fprintf(stderr, "ODBC handles still held after the last test: %d connection(s), %d statement(s)\n",
                     held.connections, held.statements);
        return 1;
    }
    return rc;
}

} // namespace testsupport
