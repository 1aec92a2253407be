#include "Memo.h"
#include "PaintPacer.h"
#include <QAbstractTextDocumentLayout>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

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

// The view's scroll range and position follow the lines added once, right before the window
// paints, instead of after every line; then only the lines added are painted, the rest of the
// view having moved up with its pixels.
void Memo::settle()
{
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize()); // scroll range and position
    ensureCursorVisible();
    const QTextBlock first = document()->findBlockByNumber(std::exchange(firstUnshown_, -1));
    const int top = first.isValid() ? int(blockBoundingGeometry(first).translated(contentOffset()).top()) : 0;
    viewport()->update(0, std::max(0, top), viewport()->width(), viewport()->height());
}

void Memo::LineList::Add(const QString& line)
{
    {
        // The view hears of it at settle().
        const QSignalBlocker quiet(memo_.document()->documentLayout());
        if (memo_.firstUnshown_ < 0)
            memo_.firstUnshown_ = memo_.document()->blockCount() - 1; // where the text goes
        append(line);
    }
    PaintPacer::beforeNextPaint(&memo_, [memo = &memo_] { memo->settle(); });
}

void Memo::LineList::append(const QString& line)
{
    QTextCursor cursor = memo_.textCursor();
    // A caret already at the end moves on with the text inserted there.
    const bool caretAtEnd = !cursor.hasSelection() && cursor.atEnd();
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
    if (!caretAtEnd)
        memo_.setTextCursor(cursor);
}

QString Memo::text() const
{
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

} // namespace platform::ui
