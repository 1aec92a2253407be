#pragma once
#include <QString>
#include <exception>
#include <typeinfo>

namespace platform::ui {

// The application's title from the program file: the name without its directory, cut
// before the first full stop, every character after the first in lower case.
QString titleFromFileName(const QString& programFile);

// The error box's text: a full stop is added only when the last UTF-16 code unit lies
// above the full stop itself, so "!", ")", ",", "-", blanks and line breaks stay as they are.
QString errorBoxText(const QString& message);

// The start-up failure box's text. Here the full stop is added whenever the message is not
// empty and does not already end with one.
QString startupFailureText(const QString& className, const QString& moduleName, quintptr address,
                           const QString& message);

// A readable class name for a type (demangled where the compiler mangles).
QString className(const std::type_info& type);

// Class name and UTF-8 message of an exception of any kind; a non-standard exception has
// no message of its own.
struct ExceptionInfo {
    QString className;
    QString message;
    bool isStandard = false;
};
ExceptionInfo describeException(const std::exception_ptr& error);

} // namespace platform::ui
