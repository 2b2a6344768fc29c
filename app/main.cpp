// quillmoth: the desktop program. One instance per program folder; a second start brings the
// first to the front and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include "app/automation.h"
#include "app/download_root.h"
#include "app/guarded_application.h"
#include "app/main_window.h"
#include "app/signal_quit.h"
#include "app/single_instance.h"
#include "app/translations.h"
#include "controls/prompter.h"
#include "engine/file_helpers.h"
#include "net/error_log.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {

const QString kTitle = QStringLiteral("QuillMoth");

// The error log's question, asked on the GUI thread whichever thread reported the error.
bool AskAboutError(const std::string& text)
{
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto ask = [&message] {
        return AskYes(nullptr, QString::fromUtf8(kErrorPromptCaption), message,
                      TPromptIcon::Error);
    };
    if (QThread::currentThread() == qApp->thread())
        return ask();
    bool answer = false;
    QMetaObject::invokeMethod(qApp, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

int RunMainWindow(const std::string& programFolder)
{
    TSingleInstance instance(QString::fromStdString(programFolder));
    // A running copy is asked over its automation object first, the local socket second.
    instance.HandOver = ShowRunningCopy;
    switch (instance.Claim()) {
    case TSingleInstance::TClaim::First:
        break;
    case TSingleInstance::TClaim::HandedOver:
        return 0;
    case TSingleInstance::TClaim::NoAnswer:
        ShowMessage(nullptr, kTitle,
                    QStringLiteral("QuillMoth 已经在运行，但没有响应。\r\r请关闭它后再启动。"),
                    TPromptIcon::Error);
        return 1;
    }

    (void)ApplyPendingReplacements();
    SetErrorPromptHook(AskAboutError);
    SetErrorQuitHook([] { QMetaObject::invokeMethod(qApp, [] { qApp->quit(); }); });

    // The program cannot run without a download root: Cancel here ends it, with the settings
    // as they were.
    if (!RequestDownloadRoot(nullptr)) {
        SetErrorPromptHook({});
        return 0;
    }

    auto* form = new TQuillMothForm(programFolder);
    QObject::connect(&instance, &TSingleInstance::ShowRequested, form,
                     [form] { RaiseWindow(form); });
    TSignalQuit quitSignals;
    QObject::connect(&quitSignals, &TSignalQuit::QuitRequested, qApp, [] { qApp->quit(); });
    QObject::connect(form, &TQuillMothForm::ExitRequested, qApp, [] { qApp->quit(); },
                     Qt::QueuedConnection);
    // Links from browsers and scripts; the program runs on without a session bus or the name.
    TAutomation automation;
    ConnectAutomation(automation, *form);
    (void)automation.Publish(QDBusConnection::sessionBus());
    form->show();
    const int status = QApplication::exec();

    automation.Withdraw();
    form->hide();
    const bool clean = form->Shutdown();
    SetErrorPromptHook({});
    std::string why;
    if (!SaveConfig(programFolder + "Config.ini", &why))
        std::fprintf(stderr, "quillmoth: settings not saved: %s\n", why.c_str());
    if (!clean) {
        // A worker that never ended still uses the lists: end without freeing them.
        std::fflush(nullptr);
        instance.Release();
        _exit(status);
    }
    delete form;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // An exception that leaves an event handler is logged and asked about, not the program's end.
    TGuardedApplication app(argc, argv);
    InstallQtTranslations(app);
    QApplication::setApplicationName(kTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    const std::string programFolder = ExeFolder();
    LoadConfig(programFolder + "Config.ini");

    switch (FindAutomationSwitch(QApplication::arguments().mid(1))) {
    case TAutomationSwitch::Register: {
        QString why;
        if (RegisterAutomation(QApplication::applicationFilePath(), &why))
            return 0;
        std::fprintf(stderr, "quillmoth: %s\n", qUtf8Printable(why));
        return 1;
    }
    case TAutomationSwitch::Unregister: {
        QString why;
        if (UnregisterAutomation(&why))
            return 0;
        std::fprintf(stderr, "quillmoth: %s\n", qUtf8Printable(why));
        return 1;
    }
    case TAutomationSwitch::None:
        break;
    }
    WriteAutomationClassEntries(QApplication::applicationFilePath());

    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QStringLiteral("/SETUP") || first == QStringLiteral("/UNINSTALL")) {
        std::fprintf(stderr, "quillmoth: %s is not available in this version\n", argv[1]);
        return 2;
    }
    // Relative names (the connection log, sounds) are the program folder's.
    if (chdir(programFolder.c_str()) != 0)
        std::perror("quillmoth: program folder");
    return RunMainWindow(programFolder);
}
