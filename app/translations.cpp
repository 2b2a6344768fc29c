#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

bool InstallQtTranslationsFrom(QCoreApplication& app, const QString& folder)
{
    // Owned by the application, so it lives as long as texts are looked up.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) &&
        QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

void InstallQtTranslations(QCoreApplication& app)
{
    (void)InstallQtTranslationsFrom(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
