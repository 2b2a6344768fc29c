#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "intake/link_harvest.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;
class THarvestProxy;

// What the link-harvest dialog needs of the main window. Every member may be left empty.
struct TAddAllHooks {
    // Shows (true) or hides (false) the main window; called with false before the dialog shows.
    std::function<void(bool)> ShowMain;
    // Whether the main window is showing. When given, its answer from before the dialog is
    // handed back to ShowMain after the dialog closes, so the window's visibility is restored;
    // when left empty, the main window stays hidden afterwards unless something else shows it.
    std::function<bool()> IsMainShown;
    // The main window's action that chooses the default save folder ("默认保存目录..."); the
    // dialog's button of that name triggers it and follows its text and enabled state. Without
    // it the button is disabled.
    QAction* DefaultPathAction = nullptr;
};

// The link-harvest dialog "多任务添加": every link of a web page, one row each (file name,
// number, description, address), with a file-name filter and ticks; on OK the ticked rows make
// the list for the main window's AddTasks. A new dialog is made for every list.
class TAddAllForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddAllForm(QWidget* parent = nullptr, QAction* defaultPathAction = nullptr);
    ~TAddAllForm() override;

    // Takes the list (element 0 the page, then address/description pairs), resolves the links,
    // drops duplicates and lists them all, unticked. False when the list holds no pair (nothing
    // is listed then).
    bool Open(const QStringList& list);

    // Lists the links whose file name `filter` lets through ("" or "(All)": all), numbered from 1
    // in order, all unticked: a new filter loses the ticks set before.
    void FillList(const QString& filter);

    // Tick every listed row, invert every tick, clear every tick (the three buttons).
    void SelectAll();
    void SelectReverse();
    void ClearSelect();

    // The list for AddTasks: element 0 of the list given to Open, then the address and the
    // description of every ticked row from top to bottom.
    [[nodiscard]] QStringList ChosenList() const;

    // The links as listed now, top to bottom, and whether each is ticked.
    [[nodiscard]] std::vector<THarvestLink> ListedLinks() const;
    [[nodiscard]] std::vector<bool> Ticks() const;

private:
    void BuildControls(QAction* defaultPathAction);
    void SetTicks(const std::function<bool(bool)>& tick);
    void FilterComboBoxSelect(int index);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QString m_referer;
    std::vector<THarvestLink> m_links;
    QStandardItemModel* m_model = nullptr;
    THarvestProxy* m_proxy = nullptr;

    QLabel* m_hintLabel = nullptr;
    QTreeView* UrlListView = nullptr;
    QComboBox* FilterComboBox = nullptr;
    QPushButton* SelectAllButton = nullptr;
    QPushButton* SelectReverseButton = nullptr;
    QPushButton* ClearSelectButton = nullptr;
    QPushButton* DefaultPathButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// Runs the dialog on `list` as the automation call for a page's links does: false at once when
// the list holds no pair (nothing shown); else hides the main window, shows the dialog modally in
// front and, on OK, puts the chosen list (element 0 the page, then the ticked address/description
// pairs) into `chosen` and returns true; on Cancel returns false and leaves `chosen` as it was.
// `hooks` reach the main window.
bool RunAddAllForm(QWidget* parent, const QStringList& list, QStringList& chosen,
                   const TAddAllHooks& hooks = {});
