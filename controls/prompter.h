#pragma once

#include <string_view>

#include <QString>

class QWidget;

// The one road to a message box. Every refusal, confirmation and error of the windows goes
// through the current prompter: the program's shows a modal message box, a test installs one
// that answers from a script and records what was asked.
enum class TPromptIcon { Error, Warning, Information, Question };
enum class TPromptButtons { Ok, YesNo, OkCancel, YesNoCancel };
enum class TPromptAnswer { Ok, Cancel, Yes, No };

class TPrompter {
public:
    virtual ~TPrompter() = default;
    // Shows `text` with `caption` as title and waits for the user's answer. Closing the box
    // without a button answers Cancel, or No where there is no Cancel.
    virtual TPromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                              TPromptIcon icon, TPromptButtons buttons) = 0;
    // The error beep, for a refusal that shows no message.
    virtual void Beep() = 0;
};

// Modal QMessageBox boxes and QApplication::beep.
class TMessageBoxPrompter : public TPrompter {
public:
    TPromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                      TPromptIcon icon, TPromptButtons buttons) override;
    void Beep() override;
};

// The current prompter: the one installed by SetPrompter, else message boxes.
[[nodiscard]] TPrompter& Prompter();
// Installs `prompter` (not owned; it must outlive its use); nullptr returns to message boxes.
void SetPrompter(TPrompter* prompter);

// A message text of the program as a widget shows it: "\r\n" and "\r" become line breaks.
[[nodiscard]] QString MessageText(std::string_view text);
[[nodiscard]] QString MessageText(const QString& text);

// Shorthands for the current prompter.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text, TPromptIcon icon);
[[nodiscard]] bool AskYes(QWidget* parent, const QString& caption, const QString& text,
                          TPromptIcon icon = TPromptIcon::Question);
[[nodiscard]] bool AskOk(QWidget* parent, const QString& caption, const QString& text,
                         TPromptIcon icon = TPromptIcon::Question);
