#pragma once

#include <QObject>

class QProgressBar;
class QScrollArea;
class TDetailArea;
class TTaskInfo;

// The detail area of the download panel in its scroll box: the selected task's figures, its
// comment and its connections. It shows one task at a time (or a blank one) and keeps an edit of
// the comment until the window takes it (TakeCommentEdit).
class TDetailPane : public QObject {
    Q_OBJECT
public:
    // What a refresh writes: everything; what the data notices change; what the tick changes.
    enum class TPart { All, Received, Timing };

    explicit TDetailPane(QWidget* parent);

    QScrollArea* ScrollBox = nullptr;
    TDetailArea* Area = nullptr;
    QProgressBar* Progress = nullptr;

    // Shows `task` (nullptr: blank cells, progress 0, no comment).
    void ShowTask(const TTaskInfo* task);
    [[nodiscard]] const TTaskInfo* ShownTask() const { return m_task; }
    void UpdateDetails(const TTaskInfo& task, TPart part);
    void UpdateConnections(const TTaskInfo& task);
    void UpdateProgress(const TTaskInfo& task);
    // Sets the text of connection `index` of the shown task.
    void SetConnectionText(const TTaskInfo& task, int index, const QString& text);
    // The task shown is gone: nothing refers to it any more.
    void Forget(const TTaskInfo* task);

    // When the memo was edited since the task was shown: its text (line breaks as CR LF, at
    // most 1024 characters) and the task it belongs to; the edit counts as taken. Otherwise
    // nullptr.
    [[nodiscard]] TTaskInfo* TakeCommentEdit(std::string& text);

signals:
    // The memo lost the focus or the arrow hid it: an edit is to be kept.
    void CommentLeft();
    void CommentToggled(bool shown);
    void LogRequested();

private:
    const TTaskInfo* m_task = nullptr;
    TTaskInfo* m_commentTask = nullptr;
};
