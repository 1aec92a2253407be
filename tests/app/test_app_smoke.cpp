/*
 * Lists two databases with the first button and maintains them with the second, then checks the
 * grid, the log pane and the server's model.
 */
#include "support/AppFixture.h"

using namespace testsupport;

class AppSmoke : public AppFixture {};

TEST_F(AppSmoke, ListsThenMaintains)
{
    setDatabases({database("b", std::vector<std::optional<int64_t>>{1, 2, 3}, {{"T1", "dbo", 10}}), database("A")});
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames(), (QStringList{"A", "b"}));
    EXPECT_TRUE(form->BitBtn2->isVisible());
    EXPECT_EQ(click(form->BitBtn2), "");
    EXPECT_EQ(logLines(),
              (QStringList{"A开始Modity清除....", "A完成Modity清除", "A开始索引优化....", "A完成索引优化",
                           "b开始Modity清除....", "b完成Modity清除", "b开始索引优化....", "b完成索引优化"}));
    auto model = server.model();
    // Index 0 is b, the first database set up but the second in the grid; its three modify-log
    // rows end as one.
    EXPECT_EQ(model.databases[0].modifyLog->size(), 1u);
    EXPECT_EQ(model.databases[0].tables[0].rebuilds, 1);
}
