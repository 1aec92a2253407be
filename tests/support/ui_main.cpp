#include "support/HeldHandles.h"
#include "ui/Application.h"
#include <cstdlib>
#include <gtest/gtest.h>

// Every widget test program runs with the application object in place, on the offscreen
// platform unless ctest asked for a real X server.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ui::Application app(argc, argv);
    return testsupport::failOnHeldHandles(RUN_ALL_TESTS());
}
