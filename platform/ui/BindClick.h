#pragma once
#include <QMetaObject>
#include <functional>

class QAbstractButton;

namespace platform::ui {

// Runs work and hands any exception that leaves it to the application's top-level error
// handler, so that no exception travels through Qt's signal or event code.
void callGuarded(const std::function<void()>& work) noexcept;

// Binds a button's click to its handler, guarded as above.
QMetaObject::Connection bindClick(QAbstractButton* button, std::function<void()> handler);

} // namespace platform::ui
