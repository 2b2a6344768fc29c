/*
 * Routes every prompt through one replaceable TPrompter: Prompter() hands out the installed one or
 * a built-in TMessageBoxPrompter, and the ShowMessage, AskYes and AskOk shorthands call its Ask
 * with a fixed button set and reduce the answer to a bool. The message-box prompter maps the enums
 * onto QMessageBox icons and buttons and passes the text through MessageText before showing it.
 */
#include "controls/prompter.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// Null until SetPrompter installs one; not owned, so it has to be reset to nullptr before the
// installed prompter is destroyed.
TPrompter* g_prompter = nullptr;

QMessageBox::Icon BoxIcon(TPromptIcon icon)
{
    switch (icon) {
    case TPromptIcon::Error:
        return QMessageBox::Critical;
    case TPromptIcon::Warning:
        return QMessageBox::Warning;
    case TPromptIcon::Information:
        return QMessageBox::Information;
    case TPromptIcon::Question:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons BoxButtons(TPromptButtons buttons)
{
    switch (buttons) {
    case TPromptButtons::Ok:
        return QMessageBox::Ok;
    case TPromptButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case TPromptButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case TPromptButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

} // namespace

TPromptAnswer TMessageBoxPrompter::Ask(QWidget* parent, const QString& caption,
                                       const QString& text, TPromptIcon icon,
                                       TPromptButtons buttons)
{
    QMessageBox box(BoxIcon(icon), caption, MessageText(text), BoxButtons(buttons), parent);
    box.setAccessibleName(caption);
    box.setAccessibleDescription(MessageText(text));
    // A box blocks its own window only: the drop basket and other windows of their own go on
    // taking drops meanwhile.
    if (parent != nullptr)
        box.setWindowModality(Qt::WindowModal);
    // exec() blocks until the box closes; any other result, such as Cancel or closing the box,
    // answers No for a Yes/No box and Cancel otherwise.
    switch (box.exec()) {
    case QMessageBox::Ok:
        return TPromptAnswer::Ok;
    case QMessageBox::Yes:
        return TPromptAnswer::Yes;
    case QMessageBox::No:
        return TPromptAnswer::No;
    default:
        return buttons == TPromptButtons::YesNo ? TPromptAnswer::No : TPromptAnswer::Cancel;
    }
}

void TMessageBoxPrompter::Beep()
{
    QApplication::beep();
}

TPrompter& Prompter()
{
    // Built on the first call and kept for the program's life; g_prompter wins whenever it is set.
    static TMessageBoxPrompter boxes;
    return g_prompter ? *g_prompter : boxes;
}

void SetPrompter(TPrompter* prompter)
{
    g_prompter = prompter;
}

QString MessageText(std::string_view text)
{
    // The size is passed explicitly, so the view need not be null-terminated.
    return MessageText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

QString MessageText(const QString& text)
{
    QString result = text;
    // The pair is replaced before a lone '\r', else "\r\n" would become two breaks; e.g.
    // "a\r\nb\rc" gives "a\nb\nc".
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

void ShowMessage(QWidget* parent, const QString& caption, const QString& text, TPromptIcon icon)
{
    (void)Prompter().Ask(parent, caption, text, icon, TPromptButtons::Ok);
}

bool AskYes(QWidget* parent, const QString& caption, const QString& text, TPromptIcon icon)
{
    // No and a closed box both count as false.
    return Prompter().Ask(parent, caption, text, icon, TPromptButtons::YesNo) ==
           TPromptAnswer::Yes;
}

bool AskOk(QWidget* parent, const QString& caption, const QString& text, TPromptIcon icon)
{
    return Prompter().Ask(parent, caption, text, icon, TPromptButtons::OkCancel) ==
           TPromptAnswer::Ok;
}
