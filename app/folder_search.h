#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

// The search window of a folder of the download folder tree: finds the files beneath it whose
// names contain a text, or match a pattern with '*' and '?', ignoring case. Folders are walked
// but not listed.
//
// The search walks the subtree on a worker thread, never following symbolic links to folders;
// the found files reach the list in batches every 100 ms, and the status line names the folder
// being searched. At most kMaxResults files are listed; the search ends there and says so.
// Starting a new search, "停止" and closing the window stop the running one; the results of a
// stopped search never reach the list. Activating a result (a double click) opens the file with
// the desktop's default application.
class TFolderSearchDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxResults = 10000;
    // Opens a file with the desktop's default application; true when it was handed over.
    using TOpener = std::function<bool(const QUrl& file)>;

    // `folder` with or without a trailing '/'. Nothing is searched before "开始查找".
    explicit TFolderSearchDialog(const QString& folder, QWidget* parent = nullptr);
    ~TFolderSearchDialog() override;

    // Replaces QDesktopServices::openUrl for activated results (tests).
    void SetOpener(TOpener opener) { m_opener = std::move(opener); }

    // Stops a running search and starts one for the name box's text; an empty box lists every
    // file.
    void StartSearch();
    // Stops the running search; what was found so far stays listed.
    void StopSearch();
    [[nodiscard]] bool Searching() const { return m_search != nullptr; }

private:
    struct TSearch;

    void TakeFound();
    void SearchFinished(int generation);
    void OpenResult(QTreeWidgetItem* item);

    QString m_folder;
    QLineEdit* m_name = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QTreeWidget* m_results = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_timer = nullptr;
    TOpener m_opener;
    // The running search, null when none runs. A stopped search's thread ends on its own and
    // frees itself; only the running one is waited for when the window goes.
    std::shared_ptr<TSearch> m_search;
    QPointer<QThread> m_thread;
    // Counts the searches started, so that the end of a replaced one is told apart.
    int m_generation = 0;
    bool m_stopped = false;
};

// Opens the search window of `folder` next to `parent`: not modal, freed when closed.
void ShowFolderSearch(QWidget* parent, const QString& folder);
