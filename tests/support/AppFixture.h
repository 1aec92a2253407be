#pragma once
// A window driven through the real stack against the stand-in on the window's fixed port.
#include "Unit1.h"
#include "support/StandIn.h"
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

inline tds::Database database(std::string name, std::optional<std::vector<std::optional<int64_t>>> log = std::vector<std::optional<int64_t>>{},
                              std::vector<tds::UserTable> tables = {}, bool online = true)
{
    return tds::Database{std::move(name), online, std::move(log), std::move(tables)};
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("DBMAINT_SA_PASSWORD", QByteArray::fromStdString(kPassword));
        // The port may still be held by another test program for a moment.
        for (int attempt = 0;; ++attempt) {
            try {
                server.start();
                break;
            } catch (const std::runtime_error&) {
                if (attempt == 300)
                    throw;
                QTest::qWait(100);
            }
        }
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override
    {
        form.reset();
        server.stop();
    }

    void setDatabases(std::vector<tds::Database> dbs)
    {
        tds::Model m;
        m.saPassword = kPassword;
        m.databases = std::move(dbs);
        server.setModel(std::move(m));
    }

    // Clicks a button; a message box that comes up meanwhile is read and closed.
    // Returns the box's text, or an empty string when none came up.
    QString click(QPushButton* button)
    {
        QString boxText;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxText = box->text();
                box->accept();
            }
        });
        poll.start();
        // A script dialog still up from the last click keeps the window disabled for a moment.
        if (!QTest::qWaitFor([button] { return button->isEnabled() && button->window()->isEnabled(); }, 5000))
            ADD_FAILURE() << "the button stayed disabled";
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(1);
        return boxText;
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
        QString text = form->mmoLog->Text();
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.isEmpty() ? QStringList() : text.split("\r\n");
    }

    tds::Server server{tds::Model{}, 4311};
    std::unique_ptr<TForm1> form;
};

} // namespace testsupport
