// Qt's own Chinese texts: the standard buttons of every message box of the program read in
// Chinese once the program has installed the translations at start-up.
#include "app/translations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>

#include "controls/prompter.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

class TranslationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The function-local static runs the install once per process, even when the suite set-up
        // runs again on repeated runs, so Qt's translators are not stacked twice.
        static const bool installed = [] {
            InstallQtTranslations(TestApp());
            return true;
        }();
        (void)installed;
    }
    void SetUp() override
    {
        // The test fails with the install hint when Qt's Chinese catalogue is absent, so a missing
        // system package shows up as that and not as English button texts in the checks below.
        ASSERT_TRUE(QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                                  QStringLiteral("/qtbase_zh_CN.qm")))
            << "Qt's translations are missing: apt-get install qt6-translations-l10n";
        SetPrompter(nullptr);  // the real message boxes
    }
};

QString ButtonText(QMessageBox& box, QMessageBox::StandardButton which)
{
    QAbstractButton* button = box.button(which);
    // A box without the requested button yields "(none)", so the comparison fails with a readable
    // value instead of dereferencing null.
    return button ? button->text() : QStringLiteral("(none)");
}

} // namespace

TEST_F(TranslationsTest, AMessageBoxSaysYesAndNoInChinese)
{
    // The box is built but never shown; creating the four standard buttons is enough for Qt to
    // give each its translated text.
    QMessageBox box(QMessageBox::Question, QStringLiteral("标题"), QStringLiteral("正文"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    // The Chinese texts keep the mnemonic after the word, as "(&Y)".
    EXPECT_EQ(ButtonText(box, QMessageBox::Yes), QStringLiteral("是(&Y)"));
    EXPECT_EQ(ButtonText(box, QMessageBox::No), QStringLiteral("否(&N)"));
    EXPECT_EQ(ButtonText(box, QMessageBox::Ok), QStringLiteral("确定"));
    EXPECT_EQ(ButtonText(box, QMessageBox::Cancel), QStringLiteral("取消"));
}

// The program's message boxes as the user sees them, through the one road every box takes:
// each set of buttons in Chinese, and each button giving its answer.
TEST_F(TranslationsTest, ThePromptersButtonsReadInChineseAndAnswer)
{
    // One row per button set: the texts its standard buttons must show, the button the timer
    // presses, and the answer Ask must return for that press.
    struct TCase {
        TPromptButtons buttons;
        QStringList texts;  // in the box's order
        QMessageBox::StandardButton press;
        TPromptAnswer answer;
    };
    const TCase cases[] = {
        {TPromptButtons::Ok, {QStringLiteral("确定")}, QMessageBox::Ok, TPromptAnswer::Ok},
        {TPromptButtons::YesNo, {QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")},
         QMessageBox::No, TPromptAnswer::No},
        {TPromptButtons::OkCancel, {QStringLiteral("确定"), QStringLiteral("取消")},
         QMessageBox::Cancel, TPromptAnswer::Cancel},
        {TPromptButtons::YesNoCancel,
         {QStringLiteral("是(&Y)"), QStringLiteral("否(&N)"), QStringLiteral("取消")},
         QMessageBox::Yes, TPromptAnswer::Yes},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        QStringList seen;
        bool pressed = false;
        // Ask blocks inside the box's modal loop, so a timer ticking every 10 ms is how the test
        // reads and presses the box from within that loop.
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Until the box is up, the active modal widget is null or not a message box; that tick
            // does nothing and a later one retries.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || pressed)
                return;
            // Only buttons with a standard role are recorded, so any other button the box holds is
            // left out of the comparison.
            for (QAbstractButton* button : box->buttons())
                if (box->standardButton(button) != QMessageBox::NoButton)
                    seen.append(button->text());
            pressed = true;
            // If the box lacks the button to press, reject still ends its loop so the test cannot
            // hang, and the answer check then fails.
            if (QAbstractButton* button = box->button(c.press))
                button->click();
            else
                box->reject();
        });
        timer.start(10);
        const TPromptAnswer answer = Prompter().Ask(nullptr, QStringLiteral("标题"),
                                                    QStringLiteral("正文"),
                                                    TPromptIcon::Question, c.buttons);
        timer.stop();
        // False here means the box never became the active modal widget during Ask.
        ASSERT_TRUE(pressed);
        // Both lists are sorted because the box lays buttons out in the platform's order, so only
        // the set of texts is compared.
        seen.sort();
        QStringList expected = c.texts;
        expected.sort();
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(TranslationsTest, AMissingTranslationChangesNothing)
{
    TTempDir empty;
    // Read after the suite installed the real catalogue, so the check shows that a failed load
    // leaves the translators already installed in place.
    const QString before = QCoreApplication::translate("QPlatformTheme", "&Yes");
    // The path names a file that is never created in the empty temporary folder, so the install
    // must report false.
    EXPECT_FALSE(InstallQtTranslationsFrom(TestApp(), QString::fromStdString(empty.File("none"))));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), before);
}
