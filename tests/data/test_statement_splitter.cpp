/*
 * Checks StatementSplitter, which cuts a script into statements, each with its text and the line
 * where it starts. A line cuts only when GO in any letter case opens it and a line end, blank, tab
 * or the end of the text follows, and only outside comments, quoted strings and names, brackets
 * and open parentheses. split returns the whole list, while next hands out the same statements one
 * by one. PrintTo makes failures show a statement as its line and text.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "SqlTexts.h"
#include "data/StatementSplitter.h"

using platform::data::Statement;
using platform::data::StatementSplitter;

namespace {

// script is the input; expected holds each statement's text and the 1-based line it starts on.
struct SplitCase {
    const char* name;
    QString script;
    QList<Statement> expected;
};

} // namespace

namespace platform::data {
// Readable failure output.
void PrintTo(const Statement& s, std::ostream* os)
{
    *os << "line " << s.line << ": \"" << s.text.toStdString() << '"';
}
} // namespace platform::data

TEST(StatementSplitter, CutsAtSeparatorLinesOnly)
{
    const QList<SplitCase> cases = {
        {"empty text", "", {}},
        {"no separator", "select 1\r\nselect 2\r\n", {{"select 1\r\nselect 2\r\n", 1}}},
        {"one separator, CR LF", "select 1\r\nGO\r\nselect 2\r\n", {{"select 1\r\n", 1}, {"select 2\r\n", 3}}},
        {"LF only", "select 1\nGO\nselect 2", {{"select 1\n", 1}, {"select 2", 3}}},
        {"lone CR", "select 1\rGO\rselect 2", {{"select 1\r", 1}, {"select 2", 3}}},
        {"any letter case", "a\ngo\nb\nGo\nc\ngO\nd", {{"a\n", 1}, {"b\n", 3}, {"c\n", 5}, {"d", 7}}},
        {"separator at the very start", "GO\nselect 1", {{"select 1", 2}}},
        {"separator at the end without break", "select 1\nGO", {{"select 1\n", 1}}},
        {"followed by blank and count: rest of line dropped",
         "select 1\nGO 5\nselect 2",
         {{"select 1\n", 1}, {"select 2", 3}}},
        {"followed by tab", "select 1\nGO\t-- done\nselect 2", {{"select 1\n", 1}, {"select 2", 3}}},
        {"GOTO is no separator", "GOTO x\nx: select 1", {{"GOTO x\nx: select 1", 1}}},
        {"GO glued to text is no separator", "select 1\nGO;\nGO--x\nGOx", {{"select 1\nGO;\nGO--x\nGOx", 1}}},
        {"not in the first column", "select 1\n GO\n\tGO\nselect 2", {{"select 1\n GO\n\tGO\nselect 2", 1}}},
        {"inside a line comment",
         "select 1 -- note\nGO\nselect 2 --\nGO",
         {{"select 1 -- note\n", 1}, {"select 2 --\n", 3}}},
        {"inside a block comment",
         "/* a\nGO\n*/ select 1\nGO\nselect 2",
         {{"/* a\nGO\n*/ select 1\n", 1}, {"select 2", 5}}},
        {"block comment closing on the separator's line start", "/*\n*/\nGO\nx", {{"/*\n*/\n", 1}, {"x", 4}}},
        {"inside a string", "select 'a\nGO\nb'\nGO\nselect 2", {{"select 'a\nGO\nb'\n", 1}, {"select 2", 5}}},
        {"doubled quote inside a string", "select 'it''s\nGO\n'\nGO\nx", {{"select 'it''s\nGO\n'\n", 1}, {"x", 5}}},
        {"inside a double-quoted name", "select \"a\nGO\nb\"\nGO\nx", {{"select \"a\nGO\nb\"\n", 1}, {"x", 5}}},
        {"inside a bracketed name", "select [a\nGO\n]]b]\nGO\nx", {{"select [a\nGO\n]]b]\n", 1}, {"x", 5}}},
        {"apostrophe in a bracketed name opens no string", "select [it's]\nGO\nx", {{"select [it's]\n", 1}, {"x", 3}}},
        {"comment markers inside a string", "select '--', '/*'\nGO\nx", {{"select '--', '/*'\n", 1}, {"x", 3}}},
        {"inside parentheses", "select (1\nGO\n)\nGO\nx", {{"select (1\nGO\n)\n", 1}, {"x", 5}}},
        {"stray closing parenthesis", "select 1)\nGO\nx", {{"select 1)\n", 1}, {"x", 3}}},
        {"unclosed parenthesis keeps the rest together", "select (1\nGO\nx", {{"select (1\nGO\nx", 1}}},
        {"semicolon is no separator", "select 1; select 2;\nselect 3", {{"select 1; select 2;\nselect 3", 1}}},
        {"blank statements skipped", "GO\r\n \t\r\n\r\nGO\r\nGO\r\n  \r\n", {}},
        {"leading blank lines: line of first text",
         "select 1\nGO\n\n  \n  select 2\n",
         {{"select 1\n", 1}, {"\n  \n  select 2\n", 5}}},
        {"non-ASCII text survives", "select N'数据库'\nGO\nx", {{"select N'数据库'\n", 1}, {"x", 3}}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality compares text and line of each statement, and PrintTo shows both on a mismatch.
        EXPECT_EQ(StatementSplitter::split(c.script), c.expected);
    }
}

TEST(StatementSplitter, NextHandsOutStatementsInTurnThenNothing)
{
    StatementSplitter s(QStringLiteral("a\nGO\nb\n"));
    auto first = s.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "a\n");
    auto second = s.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "b\n");
    EXPECT_EQ(second->line, 3);
    // After the last statement next gives an empty result, also on later calls.
    EXPECT_FALSE(s.next());
    EXPECT_FALSE(s.next());
}

TEST(StatementSplitter, EmptySeparatorCutsNothing)
{
    // With an empty second argument even a GO line cuts nothing.
    EXPECT_EQ(StatementSplitter::split("a\nGO\nb", QString()), (QList<Statement>{{"a\nGO\nb", 1}}));
}

// The two stored maintenance scripts hold no separator line: each must go to the
// server whole, as one batch, because their later lines use variables declared in
// the first.
TEST(StatementSplitter, StoredScriptsAreOneStatementEach)
{
    const QString purge = QString::fromStdString(tdstest::PurgeScript);
    const QString rebuild = QString::fromStdString(tdstest::RebuildScript);
    // The lengths pin the stored texts, so any change to a script shows up before the split is
    // checked.
    ASSERT_EQ(purge.size(), 143);
    ASSERT_EQ(rebuild.size(), 347);

    EXPECT_EQ(StatementSplitter::split(purge), (QList<Statement>{{purge, 1}}));
    EXPECT_EQ(StatementSplitter::split(rebuild), (QList<Statement>{{rebuild, 1}}));
}
