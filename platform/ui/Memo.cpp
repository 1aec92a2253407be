#include "Memo.h"
#include "PaintPacer.h"
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace platform::ui {

Memo::Memo(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumBlockCount(0);
    setReadOnly(false);
    setTabChangesFocus(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

void Memo::LineList::Add(const QString& line)
{
    const ScrollByRepaint scrolls{memo_.viewport()};
    QTextCursor cursor = memo_.textCursor();
    cursor.movePosition(QTextCursor::End); // drops a selection, keeps the selected text
    // Each line is a block, so an empty text or one that ends with a line break is one
    // whose last block is empty; no need to look at the rest of the text. Shift+Enter puts a
    // line separator (U+2028) inside the block instead: a line break all the same.
    const QTextDocument* document = memo_.document();
    const int characters = document->characterCount(); // the last one ends the last block
    const bool atLineStart =
        document->lastBlock().length() <= 1 || document->characterAt(characters - 2) == QChar::LineSeparator;
    if (atLineStart)
        cursor.insertText(line + QLatin1Char('\n'));
    else
        cursor.insertText(QLatin1Char('\n') + line);
    memo_.setTextCursor(cursor);
    memo_.ensureCursorVisible();
}

QString Memo::text() const
{
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

} // namespace platform::ui
