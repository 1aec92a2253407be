/*
 * Cuts a script into statements in one pass per statement, using a small state machine for
 * comments, strings, quoted names and parenthesis depth. A separator is recognised only in the
 * normal state, at depth zero and at a line start. next() keeps the scan position and the line
 * number between calls, so each call resumes just after the previous separator line. split()
 * drains next() into a list. CR LF, a lone CR and a lone LF each count as one line break.
 */
#include "StatementSplitter.h"

#include <utility>

namespace platform::data {

namespace {

// Only these four count as blank; any other whitespace, such as a form feed, makes a statement
// non-empty.
bool isBlankOrBreak(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

} // namespace

StatementSplitter::StatementSplitter(QString script, QString separator)
    : script_(std::move(script)), separator_(std::move(separator))
{
}

bool StatementSplitter::atLineStart(qsizetype pos) const
{
    // A position right after a CR or an LF is a line start, so after CR LF the character following
    // the LF qualifies.
    return pos == 0 || script_[pos - 1] == u'\n' || script_[pos - 1] == u'\r';
}

bool StatementSplitter::separatorAt(qsizetype pos) const
{
    // An empty separator never matches, so with one the whole script comes back as a single
    // statement.
    const qsizetype n = separator_.size();
    if (n == 0 || pos + n > script_.size())
        return false;
    // Letter case is ignored, so "go" and "Go" match "GO".
    if (QStringView(script_).mid(pos, n).compare(separator_, Qt::CaseInsensitive) != 0)
        return false;
    if (pos + n == script_.size())
        return true;
    const QChar next = script_[pos + n];
    // The character after the separator must be a blank or a break, so "GOTO" in the first column
    // is not a separator while "GO 5" is.
    return next == u' ' || next == u'\t' || next == u'\r' || next == u'\n';
}

std::optional<Statement> StatementSplitter::next()
{
    enum class State { Normal, LineComment, BlockComment, String, QuotedName, BracketName };

    const qsizetype size = script_.size();
    while (pos_ < size) {
        const qsizetype start = pos_;
        const int startLine = line_;
        State state = State::Normal;
        int depth = 0;
        // Both default to the end of the text and are changed only when a separator line is found.
        qsizetype end = size;    // where the statement stops: a separator line or the end
        qsizetype resume = size; // where the next statement starts
        int resumeLine = line_;

        qsizetype i = start;
        int line = line_;
        while (i < size) {
            // Checked before the character is classified, so a separator inside a string, a
            // comment or open parentheses is ignored; a stray ")" at depth zero leaves the depth
            // at zero.
            if (state == State::Normal && depth == 0 && atLineStart(i) && separatorAt(i)) {
                end = i;
                // The rest of the separator line goes with it, up to and including its break.
                qsizetype j = i;
                // Example: "GO 5\r\nSELECT" at i stops j on the CR, steps over the CR LF pair and
                // counts one line, so resume points at the S; a separator on the last line with no
                // break leaves resume at the end of the text.
                while (j < size && script_[j] != u'\r' && script_[j] != u'\n')
                    ++j;
                if (j < size) {
                    if (script_[j] == u'\r' && j + 1 < size && script_[j + 1] == u'\n')
                        ++j;
                    ++j;
                    ++line;
                }
                resume = j;
                resumeLine = line;
                break;
            }

            const QChar c = script_[i];
            // Past the end, next is a null QChar, which matches neither half of any two-character
            // token.
            const QChar next = i + 1 < size ? script_[i + 1] : QChar();
            qsizetype step = 1;
            switch (state) {
            case State::Normal:
                if (c == u'-' && next == u'-') {
                    state = State::LineComment;
                    step = 2;
                } else if (c == u'/' && next == u'*') {
                    state = State::BlockComment;
                    step = 2;
                } else if (c == u'\'') {
                    state = State::String;
                } else if (c == u'"') {
                    state = State::QuotedName;
                } else if (c == u'[') {
                    state = State::BracketName;
                } else if (c == u'(') {
                    ++depth;
                } else if (c == u')' && depth > 0) {
                    --depth;
                }
                break;
            case State::LineComment:
                // The break itself is consumed in normal state and counted below, and the
                // character after it is again a line start.
                if (c == u'\r' || c == u'\n')
                    state = State::Normal;
                break;
            case State::BlockComment:
                if (c == u'*' && next == u'/') {
                    state = State::Normal;
                    step = 2;
                }
                break;
            case State::String:
                // A doubled quote closes and reopens the string, which comes to the same.
                if (c == u'\'')
                    state = State::Normal;
                break;
            case State::QuotedName:
                if (c == u'"')
                    state = State::Normal;
                break;
            case State::BracketName:
                // A doubled "]]" inside a bracketed name is consumed whole and keeps the name
                // open; "[a]]b]" is one name. An unclosed string, name or comment runs to the end
                // of the text.
                if (c == u']') {
                    if (next == u']')
                        step = 2;
                    else
                        state = State::Normal;
                }
                break;
            }
            for (qsizetype k = i; k < i + step && k < size; ++k) {
                const QChar ck = script_[k];
                // A CR is counted only when no LF follows it, so CR LF adds one line.
                if (ck == u'\n' || (ck == u'\r' && !(k + 1 < size && script_[k + 1] == u'\n')))
                    ++line;
            }
            i += step;
        }
        // No separator was found: the statement runs to the end, and the next call finds pos_ at
        // size and returns nothing.
        if (i >= size) {
            resume = size;
            resumeLine = line;
        }

        // The position is committed before the blank check, so a blank statement is passed over
        // and the outer loop starts at its resume point.
        pos_ = resume;
        line_ = resumeLine;

        // Report the line of the first character that is not a blank or a break.
        int firstLine = startLine;
        qsizetype k = start;
        for (; k < end && isBlankOrBreak(script_[k]); ++k) {
            const QChar ck = script_[k];
            if (ck == u'\n' || (ck == u'\r' && !(k + 1 < size && script_[k + 1] == u'\n')))
                ++firstLine;
        }
        // Happens, for one, between two consecutive separator lines.
        if (k == end)
            continue; // nothing but blanks and breaks
        // The text keeps its leading blanks and the break just before the separator line.
        return Statement{script_.mid(start, end - start), firstLine};
    }
    return std::nullopt;
}

QList<Statement> StatementSplitter::split(const QString& script, const QString& separator)
{
    StatementSplitter splitter(script, separator);
    QList<Statement> out;
    while (auto s = splitter.next())
        out.append(std::move(*s));
    return out;
}

} // namespace platform::data
