#pragma once
// A window driven through the real stack against the stand-in on the window's fixed port.
#include "SqlTexts.h"
#include "Unit1.h"
#include "data/Odbc.h"
#include "support/ModalBoxes.h"
#include "support/StandIn.h"
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace testsupport {

inline tds::Database
database(std::string name,
         std::optional<std::vector<std::optional<int64_t>>> log = std::vector<std::optional<int64_t>>{},
         std::vector<tds::UserTable> tables = {}, bool online = true)
{
    return tds::Database{std::move(name), online, std::move(log), std::move(tables)};
}

// The four log lines of a database whose two steps closed normally.
inline QStringList cleanLines(const QString& db)
{
    return {db + "开始Modity清除....", db + "完成Modity清除", db + "开始索引优化....", db + "完成索引优化"};
}

inline QStringList cleanLines(const QStringList& dbs)
{
    QStringList out;
    for (const QString& db : dbs)
        out << cleanLines(db);
    return out;
}

// What each database of a run should send: its login, then the purge, then the rebuild.
inline std::vector<std::string> maintained(const std::vector<std::string>& dbs)
{
    std::vector<std::string> out;
    for (const std::string& db : dbs)
        out.insert(out.end(), {"login " + db, "purge " + db, "rebuild " + db});
    return out;
}

template <typename... Parts> std::vector<std::string> concat(const Parts&... parts)
{
    std::vector<std::string> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

// Empty when this process runs in the network namespace that support/in-netns.sh made for
// it; else why not.
inline std::string notInOwnNetwork()
{
    const char* made = std::getenv("DBMAINT_TEST_NETNS");
    if (!made || !*made)
        return "not started through tests/support/in-netns.sh";
    char link[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
    if (n <= 0)
        return "cannot read /proc/self/ns/net";
    if (std::string(link, size_t(n)) != made)
        return std::string("running in ") + std::string(link, size_t(n)) + ", not in the namespace made for it (" +
               made + ")";
    return {};
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window's port is fixed; on the machine's shared loopback it could belong to
        // anybody, and a click meant for the stand-in would log in there.
        const std::string why = notInOwnNetwork();
        ASSERT_EQ(why, "") << "refusing to listen on 127.0.0.1:4311 outside a private network namespace";
        qputenv("DBMAINT_SA_PASSWORD", QByteArray::fromStdString(kPassword));
        server.start();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override
    {
        form.reset();
        // Freeing the window closes its connection: every login ends. The stand-in notes the
        // end on its own thread, so it may come a moment later.
        if (!QTest::qWaitFor([this] { return openSessions().empty(); }, 10000)) {
            for (const tds::Event& e : openSessions())
                ADD_FAILURE() << "the login of session " << e.session << " to \"" << e.database << "\" never ended";
        }
        const auto held = platform::data::odbc::heldHandles();
        EXPECT_EQ(held.connections, 0) << "ODBC connection handles still held after the window is gone";
        EXPECT_EQ(held.statements, 0) << "ODBC statement handles still held after the window is gone";
        server.stop();
    }

    std::vector<tds::Event> openSessions() const { return testsupport::openSessions(server); }

    void setDatabases(std::vector<tds::Database> dbs)
    {
        tds::Model m;
        m.saPassword = kPassword;
        m.databases = std::move(dbs);
        server.setModel(std::move(m));
    }

    // Runs what a user does to the window; a message box that comes up meanwhile is read and
    // closed, so that a fault fails the test with the box's text instead of waiting for ever.
    // Returns the first box's text, or an empty string when none came up.
    QString answered(const std::function<void()>& action)
    {
        BoxAnswerer boxes;
        action();
        return boxes.seen.empty() ? QString() : boxes.seen.front().text;
    }

    // Clicks a button, answering any box as above.
    QString click(QPushButton* button)
    {
        return answered([button] {
            // A script dialog still up from the last click keeps the window disabled for a moment.
            if (!QTest::qWaitFor([button] { return button->isEnabled() && button->window()->isEnabled(); }, 5000))
                ADD_FAILURE() << "the button stayed disabled";
            QTest::mouseClick(button, Qt::LeftButton);
        });
    }

    QStringList gridNames() const
    {
        QStringList out;
        auto* model = form->DBGrid1->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, 0).data().toString();
        return out;
    }

    QStringList logLines() const
    {
        QString text = form->mmoLog->text();
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.isEmpty() ? QStringList() : text.split("\r\n");
    }

    // Logins and batches as the stand-in saw them, in order. A batch is named by the script it
    // carries when it is exactly that script's text; any other text is shown whole.
    std::vector<std::string> traffic() const
    {
        std::vector<std::string> out;
        for (const tds::Event& e : server.events()) {
            switch (e.kind) {
            case tds::Event::Kind::Login:
                out.push_back("login " + e.database);
                break;
            case tds::Event::Kind::LoginFailed:
                out.push_back("refused " + e.database);
                break;
            case tds::Event::Kind::Batch:
                if (e.text == tdstest::PurgeScript)
                    out.push_back("purge " + e.database);
                else if (e.text == tdstest::RebuildScript)
                    out.push_back("rebuild " + e.database);
                else if (e.text == tdstest::ListQuery)
                    out.push_back("list " + e.database);
                else
                    out.push_back("batch " + e.database + ": " + e.text);
                break;
            default:
                break;
            }
        }
        return out;
    }

    static const tds::Database& dbIn(const tds::Model& m, const std::string& name)
    {
        for (const tds::Database& d : m.databases)
            if (d.name == name)
                return d;
        throw std::runtime_error("no database " + name);
    }

    // Rebuilds per table ("schema.name") of a database, as the stand-in counted them.
    std::map<std::string, int> rebuilds(const std::string& db) const
    {
        std::map<std::string, int> out;
        const tds::Model m = server.model();
        for (const tds::UserTable& t : dbIn(m, db).tables)
            out[t.schema + "." + t.name] = t.rebuilds;
        return out;
    }

    // The T_MODIFYLOG rows a database has left.
    std::vector<std::optional<int64_t>> rowsLeft(const std::string& db) const
    {
        return dbIn(server.model(), db).modifyLog.value();
    }

    // The progress dialog keeps the window disabled until shortly after the handler has
    // returned; a click before then would not reach the button.
    void waitUntilIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->FDGUIxScriptDialog1->isVisible(); }, 10000));
        ASSERT_TRUE(form->isEnabled());
    }

    tds::Server server{tds::Model{}, 4311};
    std::unique_ptr<TForm1> form;
};

} // namespace testsupport
