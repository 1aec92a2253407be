#pragma once
// Helpers for tests that talk to the TDS stand-in through the real client stack.
#include "TdsServer.h"
#include "data/Connection.h"
#include "support/PrintQString.h"
#include <QString>
#include <QStringList>
#include <map>
#include <ostream>
#include <vector>

namespace testsupport {

inline const std::string kPassword = "St4nd-in;pw=}{ 密码";

inline QString serverParam(uint16_t port)
{
    return QStringLiteral("127.0.0.1,%1").arg(port);
}

// The five lines the window writes before each connection, pointed at the given port.
inline void setParams(platform::data::Connection& c, uint16_t port, const QString& database,
                      const QString& password = QString::fromStdString(kPassword))
{
    c.Params.Clear();
    c.Params.Add("DriverID=MSSQL");
    c.Params.Add("Server=" + serverParam(port));
    c.Params.Add("Database=" + database);
    c.Params.Add("User_Name=sa");
    c.Params.Add("Password=" + password);
    c.LoginPrompt = false;
}

inline std::vector<tds::Event> eventsOf(const tds::Server& s, tds::Event::Kind kind)
{
    std::vector<tds::Event> out;
    for (auto& e : s.events())
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// The logins the stand-in saw that have not ended yet.
inline std::vector<tds::Event> openSessions(const tds::Server& s)
{
    std::map<int, tds::Event> open;
    for (const tds::Event& e : s.events()) {
        if (e.kind == tds::Event::Kind::Login)
            open[e.session] = e;
        else if (e.kind == tds::Event::Kind::Disconnect)
            open.erase(e.session);
    }
    std::vector<tds::Event> out;
    for (auto& [session, e] : open)
        out.push_back(e);
    return out;
}

// The lines of a text whose every line ends in CR LF.
inline QStringList linesOf(const std::string& text)
{
    QStringList lines = QString::fromStdString(text).split("\r\n");
    lines.removeLast();
    return lines;
}

inline std::string utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace testsupport
