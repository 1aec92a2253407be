#pragma once
#include <QList>
#include <QString>
#include <optional>

namespace platform::data {

// One statement of a script: its text exactly as the script holds it, and the
// 1-based line of the script on which its first non-blank character stands.
struct Statement {
    QString text;
    int line = 1;

    friend bool operator==(const Statement&, const Statement&) = default;
};

// Cuts a script into the statements that go to the server one batch each.
//
// A separator counts only where it begins in the first column of a line, in any
// letter case, followed by a blank, a tab, a line break or the end of the text,
// and only outside "--" and "/* */" comments, single-quoted strings, quoted names
// ("..." and [...]) and parentheses. A semicolon separates nothing.
//
// The whole line that holds a separator is the separator line: whatever follows
// the separator on it (such as the count of "GO 5") is dropped with it and belongs
// to neither neighbour. A statement runs from the line after the previous separator
// line (or the start of the text) up to the next separator line (or the end of the
// text), blanks and line breaks included; one of nothing but blanks, tabs and line
// breaks is skipped.
class StatementSplitter {
public:
    explicit StatementSplitter(QString script, QString separator = QStringLiteral("GO"));

    // The next statement, or nothing once the text is used up.
    std::optional<Statement> next();

    static QList<Statement> split(const QString& script, const QString& separator = QStringLiteral("GO"));

private:
    bool separatorAt(qsizetype pos) const;
    bool atLineStart(qsizetype pos) const;

    QString script_;
    QString separator_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

} // namespace platform::data
