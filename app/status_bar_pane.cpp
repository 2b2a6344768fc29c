/*
 * Builds three sunken label panels in a status bar and writes the free text, the speed and the
 * worker count into them. The constructor creates the labels as children of the bar: panel 0 is a
 * stretching normal widget and panels 1 and 2 are permanent widgets at the right. The setters
 * index the array directly, so they rely on the constructor having filled all three.
 */
#include "app/status_bar_pane.h"

#include <QLabel>
#include <QStatusBar>

#include "net/format.h"

namespace {

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

TStatusBarPane::TStatusBarPane(QStatusBar* bar) : QObject(bar), Bar(bar)
{
    Bar->setObjectName(QStringLiteral("StatusBar"));
    Bar->setAccessibleName(U("状态栏"));
    const char* const texts[] = {"准备就绪", "速度：0.0K", "线程：00"};
    // The panels have no accessible names of their own: a screen reader reads their texts.
    for (size_t i = 0; i < Panels.size(); ++i) {
        auto* panel = new QLabel(U(texts[i]), Bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Panels[i] = panel;
    }
    // A minimum width of 1 lets the stretching panel shrink below its text, so a long message is
    // cut rather than widening the bar.
    Panels[0]->setMinimumWidth(1);
    Bar->addWidget(Panels[0], 1);
    for (size_t i = 1; i < Panels.size(); ++i) {
        Panels[i]->setMinimumWidth(70);
        Bar->addPermanentWidget(Panels[i]);
    }
}

void TStatusBarPane::SetText(const QString& text)
{
    Panels[0]->setText(text);
}

QString TStatusBarPane::Text() const
{
    return Panels[0]->text();
}

void TStatusBarPane::ShowSpeed(std::int64_t bytesPerSecond)
{
    const std::string kilo = FormatKilo(static_cast<double>(bytesPerSecond));
    Panels[1]->setText(U("速度：") + QString::fromUtf8(kilo.data(), qsizetype(kilo.size())));
}

void TStatusBarPane::ShowWorkerCount(int count)
{
    // The count is padded to two digits with zeros, so 7 shows as 07, while 123 keeps all three
    // digits.
    Panels[2]->setText(U("线程：%1").arg(count, 2, 10, QLatin1Char('0')));
}
