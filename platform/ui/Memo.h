#pragma once
#include <QPlainTextEdit>
#include <QString>

namespace platform::ui {

// The multi-line text box: word wrap, no scroll bars, no length limit, editable, Tab moves
// on to the next control. Lines.Add appends one line at the end.
class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    class LineList {
    public:
        // Adds the text as the last line: after the text when it is empty or ends with a
        // line break, otherwise after a line break of its own. The caret ends up behind
        // it; the view brings it into view before its window next paints (PaintPacer). The
        // cost does not depend on the length of the text already there.
        void Add(const QString& line);

        LineList(const LineList&) = delete;
        LineList& operator=(const LineList&) = delete;

    private:
        friend class Memo;
        explicit LineList(Memo& memo) : memo_(memo) {}
        void append(const QString& line);
        Memo& memo_;
    };

    explicit Memo(QWidget* parent = nullptr);

    // Named as in the design, which app/ follows.
    LineList Lines{*this};

    // The whole text with CR LF line breaks.
    QString text() const;

private:
    void settle();

    int firstUnshown_ = -1; // the first block of the lines added since the view caught up
};

} // namespace platform::ui
