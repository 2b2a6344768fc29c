#pragma once

class QCoreApplication;
class QString;

// Qt's own Chinese texts: the standard buttons of message boxes and dialogs (是/否/确定/取消),
// the context menus of edit fields. Call once, right after the application object is made and
// before any window is built.

// Installs qtbase_zh_CN from the translations folder of the Qt installation. When it is not
// installed (Debian's qt6-translations-l10n) Qt's English texts stay, without a word.
void InstallQtTranslations(QCoreApplication& app);
// The same from `folder`; false, with nothing installed, when the file is not there or cannot
// be loaded.
bool InstallQtTranslationsFrom(QCoreApplication& app, const QString& folder);
