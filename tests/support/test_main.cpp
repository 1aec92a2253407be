#include <gtest/gtest.h>
#include <cstdlib>
#include "ui/Application.h"

// Every test program runs with the application object in place, on the offscreen
// platform unless ctest asked for a real X server.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
