/*
 * Checks that a newly built TForm1 carries the window title "Form1".
 */
#include <gtest/gtest.h>
#include "Unit1.h"

TEST(Skeleton, WindowCaption)
{
    TForm1 f;
    EXPECT_EQ(f.windowTitle(), "Form1");
}
