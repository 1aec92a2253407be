#include "PasswordSetting.h"
#include "ui/Application.h"
#include "ui/Exceptions.h"
#include <QInputDialog>
#include <QLineEdit>
#include <optional>

namespace PasswordSetting {

namespace {
std::optional<QString> asked;
}

QString value()
{
    if (qEnvironmentVariableIsSet("DBMAINT_SA_PASSWORD"))
        return qEnvironmentVariable("DBMAINT_SA_PASSWORD");

    if (!asked) {
        bool ok = false;
        const QString text = QInputDialog::getText(QApplication::activeWindow(), platform::Application::instance()->Title(),
                                                   QStringLiteral("Password of the SQL Server login sa:"),
                                                   QLineEdit::Password, QString(), &ok);
        if (!ok)
            throw platform::EAbort();
        asked = text;
    }
    return *asked;
}

void refused()
{
    asked.reset();
}

} // namespace PasswordSetting
