#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QListWidget;
class QPushButton;
class QShowEvent;
class QTimer;
class QToolButton;
class QTreeView;

// The save-folder chooser "文件夹": a folder tree, a folder box with a history of the folders
// confirmed before, and OK / Cancel / "新文件夹".
//
// The history lives in "History.txt" in the program folder: one folder per line, newest first,
// at most kFolderHistoryLimit lines, code page 936 (GB18030) with CR LF line ends. It is read
// when a chooser opens and written back whenever it closes, with OK or Cancel.

inline constexpr size_t kFolderHistoryLimit = 10;

// The history file: the program folder + "History.txt".
[[nodiscard]] std::string FolderHistoryFile();
// The folders listed in `file` (empty lines skipped, at most kFolderHistoryLimit); none when the
// file is missing or unreadable.
[[nodiscard]] std::vector<std::string> LoadFolderHistory(const std::string& file);
// Writes `history` to `file`. False when the file could not be written.
[[nodiscard]] bool SaveFolderHistory(const std::string& file,
                                     const std::vector<std::string>& history);
// Puts `folder` at the top of `history`. An entry naming the same folder (compared without a
// trailing '/', letter case counts as on every Linux file system) is taken out first, so a
// folder chosen again moves to the top; entries beyond kFolderHistoryLimit are dropped.
void AddFolderHistory(std::vector<std::string>& history, const std::string& folder);

class TFormPathDialog : public QDialog {
    Q_OBJECT
public:
    // A chooser on `path`: the tree shows that folder (the home folder when it is not an
    // existing folder) and the folder box holds `path` as given. `flag` is the caller's choice
    // of offering the download root; the tree here always shows the whole file system, the
    // download root included, so it changes nothing yet.
    TFormPathDialog(QWidget* parent, const std::string& path, bool flag);

    // The folder box text: the result after OK.
    [[nodiscard]] std::string Path() const;
    [[nodiscard]] const std::vector<std::string>& History() const { return m_history; }

    // For tests and callers without a nested event loop: the folder box gets `path`, then OK.
    void Accept(const std::string& path);
    // Shows the history list below the history button, or hides it when it is showing.
    void ToggleHistory();

    [[nodiscard]] QTreeView* Tree() const { return m_tree; }
    [[nodiscard]] QLineEdit* FolderEdit() const { return m_edit; }
    [[nodiscard]] QToolButton* DropButton() const { return m_dropButton; }
    [[nodiscard]] QListWidget* HistoryPopup() const { return m_popup; }
    [[nodiscard]] QPushButton* OkButton() const { return m_okButton; }
    [[nodiscard]] QPushButton* CancelButton() const { return m_cancelButton; }
    [[nodiscard]] QPushButton* NewButton() const { return m_newButton; }
    // The tree's pop-up menu: "新建", "删除" (an empty folder), "重命名", "刷新".
    [[nodiscard]] QMenu* TreeMenu() const { return m_treeMenu; }

    // OK adds an existing folder to the history; every close writes the history back.
    void accept() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TreeSelectionChange();
    void NewFolder();
    void DeleteFolder();
    void RenameFolder();
    void RefreshTree();
    void HistoryClick(const QString& folder);
    // Opens the tree down to m_shown, selects it and scrolls it into view. The model lists
    // folders in the background and the rows above it move as they come, so this runs again
    // whenever rows arrive, until the user picks another folder.
    void RevealShown();

    QFileSystemModel* m_model = nullptr;
    QLabel* m_label = nullptr;
    QTreeView* m_tree = nullptr;
    QLineEdit* m_edit = nullptr;
    QToolButton* m_dropButton = nullptr;
    QListWidget* m_popup = nullptr;
    QPushButton* m_newButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QMenu* m_treeMenu = nullptr;
    std::vector<std::string> m_history;
    // The folder the tree is to show until the user picks another one.
    QString m_shown;
    QTimer* m_revealTimer = nullptr;
    bool m_revealing = false;
};

// Opens the chooser modally on `path`. On OK returns true with the folder box text in `path`
// (as typed: it may name a folder that does not exist, and carries no trailing '/' unless the
// user typed one); on Cancel returns false with `path` unchanged.
[[nodiscard]] bool ChooseFolder(QWidget* parent, std::string& path, bool flag);
