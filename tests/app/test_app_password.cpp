// The password asked at the prompt, through the window against the stand-in: a value the
// server refuses, or one the driver cannot take, is asked again at the next click, a good one
// is kept, Cancel changes nothing.
#include "PasswordSetting.h"
#include "support/AppFixture.h"
#include <QInputDialog>
#include <QLineEdit>
#include <deque>
#include <optional>

using namespace testsupport;

namespace {

const QString kLoginFailed = QStringLiteral("Login failed for user 'sa'.");
const QString kNotForFreeTds = QStringLiteral("The password holds the characters \"};\"");

class AppPassword : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        setDatabases({database("A"), database("B")});
        qunsetenv("DBMAINT_SA_PASSWORD");
        PasswordSetting::refused(); // whatever an earlier test left
        prompter.setInterval(20);
        QObject::connect(&prompter, &QTimer::timeout, [this] { answerPrompt(); });
        prompter.start();
    }
    void TearDown() override
    {
        prompter.stop();
        PasswordSetting::refused();
        AppFixture::TearDown();
    }

    // Types the next answer into the prompt and presses Enter; nullopt presses Cancel.
    void answerPrompt()
    {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        ++prompts;
        auto* edit = dialog->findChild<QLineEdit*>();
        masked = masked && edit && edit->echoMode() == QLineEdit::Password;
        if (answers.empty() || !answers.front() || !edit) {
            if (!answers.empty())
                answers.pop_front();
            dialog->reject();
            return;
        }
        const QString text = *answers.front();
        answers.pop_front();
        // Typed as an input method would commit it: QTest's key clicks know ASCII only.
        edit->insert(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTimer prompter;
    std::deque<std::optional<QString>> answers;
    int prompts = 0;
    bool masked = true;
};

// A value that cannot log in: the server refuses it, or the driver cannot be handed it, so
// it never reaches the server.
struct Unusable {
    const char* name;
    QString password;
    QString message;
    size_t loginsRefused;
};

void PrintTo(const Unusable& c, std::ostream* os)
{
    *os << c.name;
}

const Unusable kUnusable[] = {
    {"RefusedByTheServer", QStringLiteral("wrnog"), kLoginFailed, 1},
    {"NotForTheDriver", QStringLiteral("ab};cd"), kNotForFreeTds, 0},
};

class AppPasswordUnusable : public AppPassword, public ::testing::WithParamInterface<Unusable> {};

TEST_P(AppPasswordUnusable, IsAskedAgainAndAGoodOneIsKept)
{
    const Unusable& c = GetParam();
    answers = {c.password, QString::fromStdString(kPassword)};

    const QString box = click(form->BitBtn1);
    EXPECT_TRUE(box.contains(c.message)) << box.toStdString();
    EXPECT_FALSE(box.contains(c.password)) << box.toStdString();
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(gridNames(), QStringList());

    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(gridNames(), (QStringList{"A", "B"}));

    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(prompts, 2);
    EXPECT_TRUE(masked);
    EXPECT_EQ(eventsOf(server, tds::Event::Kind::LoginFailed).size(), c.loginsRefused);
    EXPECT_EQ(eventsOf(server, tds::Event::Kind::Login).size(), 2u);
}

TEST_F(AppPassword, CancelAtThePromptLeavesTheParametersAsTheyWere)
{
    answers = {QStringLiteral("wrong"), std::nullopt, QString::fromStdString(kPassword)};
    ASSERT_TRUE(click(form->BitBtn1).contains(kLoginFailed));
    const QStringList before = form->dbconn->Params.lines();
    ASSERT_EQ(before.size(), 5);

    // Cancel is the silent abort: no box, nothing sent, nothing changed.
    server.clearEvents();
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(form->dbconn->Params.lines(), before);
    EXPECT_FALSE(form->dbconn->Connected());
    EXPECT_TRUE(eventsOf(server, tds::Event::Kind::Login).empty());
    EXPECT_TRUE(eventsOf(server, tds::Event::Kind::LoginFailed).empty());

    // So the next click asks again.
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(prompts, 3);
    EXPECT_EQ(gridNames(), (QStringList{"A", "B"}));
}

TEST_F(AppPassword, ADatabaseThatCannotBeOpenedDoesNotDropAGoodPassword)
{
    answers = {QString::fromStdString(kPassword)};
    ASSERT_EQ(click(form->BitBtn1), "");
    ASSERT_EQ(gridNames(), (QStringList{"A", "B"}));
    // B goes away before the run: its login fails with 4060 and 18456 together.
    setDatabases({database("A")});
    const QString box = click(form->BitBtn2);
    EXPECT_TRUE(box.contains("Cannot open database \"B\" requested by the login.")) << box.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isEnabled(); }, 5000));
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(prompts, 1);
}

// The same box at every click: the environment's value stays, and nobody is asked.
TEST_P(AppPasswordUnusable, AValueFromTheEnvironmentIsNeverAsked)
{
    const Unusable& c = GetParam();
    qputenv("DBMAINT_SA_PASSWORD", c.password.toUtf8());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QString box = click(form->BitBtn1);
        EXPECT_TRUE(box.contains(c.message)) << box.toStdString();
    }
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(eventsOf(server, tds::Event::Kind::LoginFailed).size(), 2 * c.loginsRefused);
}

INSTANTIATE_TEST_SUITE_P(All, AppPasswordUnusable, ::testing::ValuesIn(kUnusable),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
