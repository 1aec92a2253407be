#pragma once
// Editing a grid cell as a user does: F2, select all, type, and Enter when asked.
#include "ui/DbGrid.h"
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace testsupport {

// Types over the current cell; an empty text deletes the cell's text. Without Enter the
// editor stays open.
inline ::testing::AssertionResult typeIntoCurrentCell(platform::ui::DbGrid* grid, const QString& text,
                                                      bool pressEnter = true)
{
    QTest::keyClick(grid, Qt::Key_F2);
    if (!grid->isEditing())
        return ::testing::AssertionFailure() << "F2 opened no editor";
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    if (!editor)
        return ::testing::AssertionFailure() << "the editor is no line edit";
    editor->selectAll();
    if (text.isEmpty())
        QTest::keyClick(editor, Qt::Key_Delete);
    else
        QTest::keyClicks(editor, text);
    if (!pressEnter)
        return grid->isEditing() ? ::testing::AssertionSuccess()
                                 : ::testing::AssertionFailure() << "the editor closed by itself";
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor commits once it has seen the key.
    if (!QTest::qWaitFor([grid] { return !grid->isEditing(); }))
        return ::testing::AssertionFailure() << "Enter left the editor open";
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
