#pragma once

#include <deque>
#include <vector>

#include <QApplication>
#include <QString>

#include "controls/prompter.h"
#include "tests/qt_support/qt_test.h"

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
