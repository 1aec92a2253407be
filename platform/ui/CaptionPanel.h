#pragma once
#include <QFrame>
#include <QString>

namespace platform::ui {

// A panel: raised one-pixel bevel, button-face background, its caption drawn on one line
// centred across and down. Its children sit one pixel inside the bevel.
class CaptionPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit CaptionPanel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace platform::ui
