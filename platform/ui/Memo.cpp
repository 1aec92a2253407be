#include "Memo.h"
#include "PaintPacer.h"
#include <QAbstractTextDocumentLayout>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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

// A run logs many lines between two paints. The view's scroll range and position follow the
// text once, right before the window paints, instead of after every line.
bool Memo::event(QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        if (window_ != window()) {
            if (window_)
                window_->removeEventFilter(this);
            window_ = window();
            window_->installEventFilter(this);
        }
    }
    return QPlainTextEdit::event(event);
}

bool Memo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::UpdateRequest)
        settle();
    return QPlainTextEdit::eventFilter(watched, event);
}

void Memo::settle()
{
    if (!std::exchange(settlePending_, false))
        return;
    const ScrollByRepaint scrolls{viewport()}; // the whole view is to be repainted anyway
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize()); // scroll range and position
    ensureCursorVisible();
}

void Memo::LineList::Add(const QString& line)
{
    {
        // The view hears of it at settle().
        const QSignalBlocker quiet(memo_.document()->documentLayout());
        append(line);
    }
    memo_.settlePending_ = true;
    memo_.viewport()->update();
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
