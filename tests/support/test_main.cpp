#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include "data/Odbc.h"
#include "ui/Application.h"

// Every test program runs with the application object in place, on the offscreen
// platform unless ctest asked for a real X server.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application app(argc, argv);
    int rc = RUN_ALL_TESTS();
    // The driver manager keeps every handle reachable, so the leak checker cannot see one
    // that is never freed; our layer's count can.
    const auto held = platform::data::odbc::heldHandles();
    if (held.connections != 0 || held.statements != 0) {
        std::fprintf(stderr, "ODBC handles still held after the last test: %d connection(s), %d statement(s)\n",
                     held.connections, held.statements);
        rc = 1;
    }
    return rc;
}
