/*
 * Shows a plain-text message box modally and returns the standard button that closed it.
 */
#include "ModalBox.h"
#include <QPointer>

namespace platform::ui {

QMessageBox::StandardButton execModalBox(const ModalBox& spec, QWidget* owner)
{
    QPointer<QMessageBox> box = new QMessageBox(spec.icon, spec.caption, spec.text, spec.buttons, owner);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    if (spec.defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(spec.defaultButton);
    if (spec.escapeButton != QMessageBox::NoButton)
        box->setEscapeButton(spec.escapeButton);
    box->exec();
    // The QPointer is null once the box is gone, so the answer is read only from a live box.
    if (!box)
        return QMessageBox::NoButton;
    const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
    // Deleted at once rather than left to its owner, so boxes shown one after another do not pile
    // up under it.
    delete box.data();
    return answer;
}

} // namespace platform::ui
