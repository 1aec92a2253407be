/*
 * Holds the sa password for the process: value() checks the environment on every call, otherwise
 * prompts once and caches the text in asked; refused() empties that cache.
 */
#include "PasswordSetting.h"
#include "data/Errors.h"
#include "ui/Application.h"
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
        const QString text = QInputDialog::getText(
            QApplication::activeWindow(), platform::ui::Application::instance()->Title(),
            QStringLiteral("Password of the SQL Server login sa:"), QLineEdit::Password, QString(), &ok);
        // Cancel throws before asked is set, so the next call prompts again.
        if (!ok)
            throw platform::data::EAbort();
        asked = text;
    }
    return *asked;
}

void refused()
{
    asked.reset();
}

} // namespace PasswordSetting
