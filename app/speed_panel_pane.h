#pragma once

#include <QObject>

class QMainWindow;
class TqmClockPanel;
struct TWindowActions;

// The speed panel at the right end of the menu bar, in one row with it (so that screen readers
// find it in the window), and its display styles in the options menu. There is no task bar
// clock to sit over here: the panel stays in the window. A click on it brings the window up.
class TSpeedPanelPane : public QObject {
    Q_OBJECT
public:
    TSpeedPanelPane(QMainWindow* window, const TWindowActions& actions);

    [[nodiscard]] TqmClockPanel& Panel() const { return *m_panel; }

private:
    TqmClockPanel* m_panel = nullptr;
};
