#pragma once
// Answers the modal message boxes that come up while a test drives the program, the way a
// user would, and records what each one showed.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <vector>

namespace testsupport {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    // What the box's label does with the text: true when it shows the characters as they
    // are, false when it would read them as markup.
    bool shownAsPlainText = false;
};

// While it lives, every modal message box that comes up is recorded and answered with the
// given button; a box without that button gets OK, and one without OK is rejected (Esc).
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    // Runs when a box has been recorded, before it is answered; it may look at the program
    // and process events meanwhile.
    std::function<void(QMessageBox&)> beforeAnswer;

    std::vector<SeenBox> seen;

    QStringList texts() const
    {
        QStringList out;
        for (const SeenBox& b : seen)
            out << b.text;
        return out;
    }

private:
    static bool plainText(const QMessageBox& box)
    {
        const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label)
            return false;
        return label->textFormat() == Qt::PlainText ||
               (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
    }

    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == current_)
            return;
        current_ = box; // beforeAnswer may process events: the box is handled once
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget(),
                        box->windowModality(), plainText(*box)});
        if (beforeAnswer)
            beforeAnswer(*box);
        if (!current_ || !box->isVisible())
            return; // answered or gone meanwhile
        if (QAbstractButton* b = box->button(answer_))
            QTest::mouseClick(b, Qt::LeftButton);
        else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    QPointer<QMessageBox> current_;
};

} // namespace testsupport
