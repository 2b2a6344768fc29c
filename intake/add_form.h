#pragma once

#include <memory>

#include <QDialog>
#include <QString>

#include "engine/task_info.h"

// The new/edit task dialog "添加窗口": one task record filled in by hand. Created once and
// reused; it does not add tasks to a list or look for duplicates (its caller does both).
//
// The record's fields it edits: URLs, Threads, Referer, Comment, FileName, UserName, Password.
// It reads Status (Complete locks address 1, Running skips every check) and Received (above 0
// locks folder and name). It writes some settings as it goes (DefaultPath, CustomThreads,
// LastThreads, UseLogin, UserName, Password, DownNow, QuickAdd, QuickAddTips).
class TFormAdd : public QDialog {
    Q_OBJECT
public:
    explicit TFormAdd(QWidget* parent = nullptr);
    ~TFormAdd() override;

    // Loads `record`, shows the dialog modally and, on OK, writes the edited fields back into
    // `record` and returns true; on Cancel or close returns false with `record` unchanged.
    bool EditTask(TTaskInfo& record);

    // Puts `url` into the first empty address box; false when a box already holds exactly
    // `url` (checked box by box before it) or none is empty.
    bool AddAddress(const QString& url);

    // The steps of EditTask, for callers and tests that drive the dialog without a nested
    // event loop: Open loads the record (before showing), Show does the per-show rules and
    // shows it (not modal), TryClose runs the close-request rules for OK (true) or Cancel
    // (false) and returns whether the dialog may close; after an accepted OK, Result
    // writes the edited fields into `record`.
    void Open(const TTaskInfo& record);
    void ShowNonModal();
    bool TryClose(bool ok);
    void Result(TTaskInfo& record) const;

    // Adds `text` to the comment as a new line (a text copied or dropped while the dialog is
    // open).
    void AddCommentLine(const QString& text);

    // Whether the dialog is on screen (the main window sends arriving URLs here then).
    [[nodiscard]] bool IsShowing() const { return isVisible(); }

    // Every way of closing (OK, Enter, Cancel, Escape, the window's close button, which Qt
    // routes to reject) runs TryClose first; a refused OK leaves the dialog open.
    void accept() override;
    void reject() override;

protected:
    // The per-show rules run on every non-spontaneous show, modal or not.
    void showEvent(QShowEvent* event) override;

private:
    struct TPrivate;

    void BuildControls();
    void ApplyShowRules();
    void Url1EditChange();
    void LoginCheckBoxChange();
    void CommentMemoChange();
    void DownNowCheckBoxClick();
    void DisplayAddCheckBoxClick();
    void AnonymousSpeedButtonClick();
    void ButtonDirClick();
    void ButtonPathClick();
    [[nodiscard]] bool IsAddressEmpty(int index) const;
    void Refuse(const QString& text);

    std::unique_ptr<TPrivate> d;
};
