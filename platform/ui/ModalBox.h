#pragma once
#include <QMessageBox>
#include <QString>

class QWidget;

namespace platform::ui {

struct ModalBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
};

// Shows the box modal to the whole program over its owner and waits for the answer. The box
// lives on the heap: an owner destroyed while the box is up takes it along, and the answer is
// then NoButton. The text is shown as it is, never read as markup.
QMessageBox::StandardButton execModalBox(const ModalBox& box, QWidget* owner);

} // namespace platform::ui
