/*
 * Shared groundwork for the option pages. The page base keeps its tab title. ParseOptionInt is the
 * one integer reader behind every number box's Check and Save. The Make helpers give each control
 * an object name and a screen-reader name taken from its caption. MakeUpperCaseInput upper-cases
 * what the user types into a line edit as it is typed.
 */
#include "intake/option_page_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

TOptionPage::TOptionPage(const QString& title, const char* objectName, QWidget* parent)
    : QWidget(parent), m_title(title)
{
    setObjectName(QLatin1String(objectName));
    // Titles such as " 拨号" carry a leading blank for the tab; the accessible name drops it, giving
    // "拨号".
    setAccessibleName(title.trimmed());
}

bool ParseOptionInt(const QString& text, bool trim, int& value)
{
    const QString digits = trim ? text.trimmed() : text;
    if (digits.isEmpty())
        return false;
    // The sign is handled by hand and every later character must be an ASCII digit, so " -12"
    // fails without trim, and a lone "+" or "-" fails at the size test below.
    qsizetype i = 0;
    if (digits.at(0) == QLatin1Char('-') || digits.at(0) == QLatin1Char('+'))
        i = 1;
    if (i == digits.size())
        return false;
    for (qsizetype j = i; j < digits.size(); ++j) {
        const char16_t c = digits.at(j).unicode();
        if (c < u'0' || c > u'9')
            return false;
    }
    // The digit scan cannot catch overflow; toInt does, so "2147483648" passes the scan and is
    // refused here.
    bool ok = false;
    const int parsed = digits.toInt(&ok, 10);
    if (!ok)
        return false;
    value = parsed;
    return true;
}

QCheckBox* MakeOptionCheckBox(QWidget* parent, const char* objectName, const QString& caption)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(objectName));
    box->setAccessibleName(QString(caption).remove(QLatin1Char('&')).trimmed());
    return box;
}

QComboBox* MakeOptionComboBox(QWidget* parent, const char* objectName,
                              const QString& accessibleName, const QStringList& items)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(objectName));
    combo->setAccessibleName(accessibleName);
    combo->setEditable(true);
    // NoInsert keeps typed values out of the drop-down list, while the typed text still reads back
    // through currentText.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->lineEdit()->setAccessibleName(accessibleName);
    return combo;
}

QLineEdit* MakeOptionEdit(QWidget* parent, const char* objectName, const QString& accessibleName,
                          int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    edit->setAccessibleName(accessibleName);
    edit->setMaxLength(maxLength);
    return edit;
}

QLabel* MakeOptionLabel(QWidget* parent, const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text, parent);
    QString name = text;
    name.remove(QLatin1Char('&'));
    // The captions end in a full-width colon, so "主机：" becomes "主机".
    if (name.endsWith(QChar(u'：')))
        name.chop(1);
    label->setAccessibleName(name.trimmed());
    label->setBuddy(buddy);
    return label;
}

void MakeUpperCaseInput(QLineEdit* edit)
{
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        // textEdited comes only from user edits, never from setText, so this handler does not call
        // itself again; setText moves the cursor to the end, so the saved position is put back.
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
}
