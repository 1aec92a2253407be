/*
 * Builds the texts of error messages and the program title. describeException rethrows a stored
 * exception to learn its message and, through className, its class name. Class names are demangled
 * where cxxabi.h exists; otherwise a leading "class " or "struct " is cut.
 */
#include "ErrorText.h"
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <memory>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define DBMAINT_HAVE_CXXABI 1
#endif

namespace platform::ui {

QString titleFromFileName(const QString& programFile)
{
    const QString name = QFileInfo(QDir::fromNativeSeparators(programFile)).fileName();
    // A name such as "TOOL.EXE" gives the stem "TOOL" and so the title "Tool"; a name that starts
    // with a full stop gives an empty stem.
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString startupFailureText(const QString& className, const QString& moduleName, quintptr address,
                           const QString& message)
{
    const QString fullStop = !message.isEmpty() && message.back() != QLatin1Char('.') ? QStringLiteral(".") : QString();
    // Zero-padded, upper-case hex as wide as a pointer: on a 64-bit build, 0x4a10 becomes
    // 0000000000004A10.
    const QString where = QStringLiteral("%1").arg(address, int(sizeof(void*) * 2), 16, QLatin1Char('0')).toUpper();
    // The multi-argument arg() fills all places at once, so a "%1" inside the message stays text.
    return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
        .arg(className, moduleName, where, message, fullStop);
}

QString className(const std::type_info& type)
{
#ifdef DBMAINT_HAVE_CXXABI
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free as deleter; only status 0 with a
    // non-null result is a usable name.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
    if (status == 0 && readable)
        return QString::fromUtf8(readable.get());
#endif
    QString name = QString::fromUtf8(type.name());
    // MSVC spells "class std::runtime_error".
    for (const char* prefix : {"class ", "struct "}) {
        if (name.startsWith(QLatin1String(prefix)))
            return name.mid(int(qstrlen(prefix)));
    }
    return name;
}

ExceptionInfo describeException(const std::exception_ptr& error)
{
    ExceptionInfo info;
    if (!error)
        return info;
    try {
        // Rethrowing is the only way to reach the stored object: standard exceptions yield a
        // message through what(), any other kind only its type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        info.className = className(typeid(e));
        info.message = QString::fromUtf8(e.what());
        info.isStandard = true;
    } catch (...) {
#ifdef DBMAINT_HAVE_CXXABI
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            info.className = className(*type);
#endif
        if (info.className.isEmpty())
            info.className = QStringLiteral("unknown");
    }
    return info;
}

} // namespace platform::ui
