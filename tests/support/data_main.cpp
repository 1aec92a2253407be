#include "support/HeldHandles.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

// The data layer's tests need an event loop (timers, waiting for the stand-in) and no widget.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return testsupport::failOnHeldHandles(RUN_ALL_TESTS());
}
