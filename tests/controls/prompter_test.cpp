// The message boxes of the program: a box with a parent blocks that window only.
#include "controls/prompter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "tests/qt_support/qt_test.h"

namespace {

// Asks twice, once with a shown window as parent and once without; the box must be window-modal
// with a parent and application-modal without.
TEST(MessageBoxPrompter, ABoxWithAParentBlocksOnlyItsWindow)
{
    TestApp();
    QWidget window;
    window.show();
    for (QWidget* parent : {&window, static_cast<QWidget*>(nullptr)}) {
        SCOPED_TRACE(parent ? "with a parent" : "without");
        Qt::WindowModality seen = Qt::NonModal;
        QString text;
        // Ask runs a modal loop, so this zero-delay timer fires inside it, records the box's
        // modality and text, and answers No; an ASSERT failure here only leaves the lambda.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = box->windowModality();
            text = box->text();
            box->button(QMessageBox::No)->click();
        });
        TMessageBoxPrompter prompter;
        EXPECT_EQ(prompter.Ask(parent, QStringLiteral("QuillMoth"), QStringLiteral("一\r\r二"),
                               TPromptIcon::Question, TPromptButtons::YesNo),
                  TPromptAnswer::No);
        EXPECT_EQ(seen, parent ? Qt::WindowModal : Qt::ApplicationModal);
        // Each CR in the message appears as LF in the box.
        EXPECT_EQ(text, QStringLiteral("一\n\n二"));
    }
}

}  // namespace
