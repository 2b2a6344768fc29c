#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QPointer>

class QLabel;
class QThread;
class QTimer;

// The size of a folder as the properties window shows it: "0 字节", "1,023 字节" below 1 KB,
// else "1.5 MB (1,572,864 字节)". Units step by 1024 (KB, MB, GB, TB, PB) and change before the
// figure reaches 1000; the figure keeps three significant digits, cut rather than rounded (a
// folder never shows more than it holds), without trailing zeros.
[[nodiscard]] QString FolderSizeText(std::int64_t bytes);

// The properties window of a folder of the download folder tree: its name, the folder it lies
// in, how many files and folders it holds, their total size and its modification time.
//
// The counting walks the whole subtree on a worker thread; symbolic links are counted as files
// but never followed (their bytes belong to what they point at), unreadable folders are counted
// and skipped. The window shows the running figures every 100 ms, with "…" after them, and
// the final figures, without it, once the walk has ended. Destroying the window stops the walk:
// it waits a short, bounded time for the thread, and a thread still inside a slow file system
// after that ends on its own and frees itself, its figures discarded.
class TFolderPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // `path` with or without a trailing '/'. The walk starts at once.
    explicit TFolderPropertiesDialog(const QString& path, QWidget* parent = nullptr);
    ~TFolderPropertiesDialog() override;

    // True until the walk has ended and its final figures are shown.
    [[nodiscard]] bool Counting() const { return m_counting; }

private:
    struct TWalk;

    void WalkFinished();
    void ShowFigures();

    std::shared_ptr<TWalk> m_walk;
    // Frees itself when its walk ends; null from then on.
    QPointer<QThread> m_thread;
    QTimer* m_timer = nullptr;
    QLabel* m_contents = nullptr;
    QLabel* m_size = nullptr;
    bool m_counting = true;
};

// Opens the properties window of `path` next to `parent`: not modal, freed when closed.
void ShowFolderProperties(QWidget* parent, const QString& path);
