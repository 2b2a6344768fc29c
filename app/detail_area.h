#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class TqmTaskTable;
class TqmThreadTable;

// The detail area under the task lists, inside the scroll box: the progress bar, the detail
// table, the comment pane ("文 件 注 释" with its arrow, the memo and the drag handle under it)
// and the connection table. The controls sit at fixed heights from the top; their widths
// follow the scroll box.
class TDetailArea : public QWidget {
    Q_OBJECT
public:
    explicit TDetailArea(QScrollArea* scrollBox);

    QProgressBar* Progress = nullptr;
    TqmTaskTable* TaskTable = nullptr;
    QLabel* LabelComment = nullptr;
    QToolButton* IndicatorComment = nullptr;
    QPlainTextEdit* MemoComment = nullptr;
    QLabel* LabelMove = nullptr;
    TqmThreadTable* ThreadTable = nullptr;
    // Takes the keyboard focus while the comment pane is hidden.
    QLineEdit* EditFocus = nullptr;

    // Shows or hides the comment pane; the connection table moves up or down with it.
    void SetCommentShown(bool shown);
    [[nodiscard]] bool CommentShown() const { return m_commentShown; }
    // Moves the keyboard focus to the memo, or to EditFocus while the pane is hidden.
    void FocusComment();
    // The memo's height (at least 16 pixels).
    [[nodiscard]] int MemoHeight() const { return m_memoHeight; }
    void SetMemoHeight(int height);

signals:
    // The arrow or the label toggled the pane.
    void CommentToggled(bool shown);
    // The memo lost the keyboard focus (its edit is to be kept).
    void CommentLeft();
    // A double click on the connection table: the connection log.
    void LogRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Arrange();

    QScrollArea* m_scrollBox;
    bool m_commentShown = false;
    int m_memoHeight = 45;
    int m_dragY = -1;
};
