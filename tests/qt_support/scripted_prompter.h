#pragma once

#include <deque>
#include <vector>

#include <QApplication>
#include <QString>

#include "controls/prompter.h"

// A prompter for tests: answers from a script (Ok, or Yes where there is no Ok, when the script
// is empty), records every question and beep, and installs itself for its lifetime.
class TScriptedPrompter : public TPrompter {
public:
    struct TAsked {
        QString Caption;
        QString Text;
        TPromptIcon Icon;
        TPromptButtons Buttons;
    };

    TScriptedPrompter() { SetPrompter(this); }
    ~TScriptedPrompter() override { SetPrompter(nullptr); }
    TScriptedPrompter(const TScriptedPrompter&) = delete;
    TScriptedPrompter& operator=(const TScriptedPrompter&) = delete;

    TPromptAnswer Ask(QWidget*, const QString& caption, const QString& text, TPromptIcon icon,
                      TPromptButtons buttons) override
    {
        Asked.push_back({caption, text, icon, buttons});
        if (!Answers.empty()) {
            const TPromptAnswer answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        return buttons == TPromptButtons::YesNo || buttons == TPromptButtons::YesNoCancel
                   ? TPromptAnswer::Yes
                   : TPromptAnswer::Ok;
    }
    void Beep() override { ++Beeps; }

    std::deque<TPromptAnswer> Answers;
    std::vector<TAsked> Asked;
    int Beeps = 0;
};

// The one QApplication of a test program (offscreen platform by the test's environment). It is
// never destroyed: a static one would end after Qt's own input-device list, which the input
// events of QTest fill, and crash the program's exit.
inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "quillmoth_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
