// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppOptions.h"
#include "DataNotice.h"
#include "DirectLookupChannel.h"
#include "Form1.h"
#include "config-lumivo.h"
#include "data/NumberDataFiles.h"
#include "platform/Notice.h"
#include "platform/QtPlatform.h"
#include "service/EmbeddedService.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <memory>

namespace {

// How long the data load waits for the window's first frame at most.
constexpr int FirstFrameWaitMs = 250;

} // namespace

int main(int argc, char* argv[])
{
    const ParsedOptions parsed = parseOptions(CommandLine::arguments(argc, argv));
    if (parsed.exit.now)
        return CommandLine::finish(parsed.exit);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lumivo"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIVO_VERSION));
    // Wayland and the desktop match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.lumivonorvale.lumivo"));
    QApplication::setQuitOnLastWindowClosed(false); // the close question decides
    // The windows ask for the Windows face; where it is missing the system's CJK face stands in.
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), {QStringLiteral("Noto Sans CJK SC"),
                                                            QStringLiteral("WenQuanYi Micro Hei")});

    // Every text of the program is Chinese, so Qt's own buttons and dialogs are too.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    // Without service addresses the program serves itself, on loopback only.
    AppOptions options = parsed.options;
    std::unique_ptr<EmbeddedService> embedded;
    QString serviceProblem;
    if (options.lookupUrl.isEmpty() || options.versionUrl.isEmpty()) {
        embedded = std::make_unique<EmbeddedService>(NumberDataFiles::defaultDirectory(),
                                                     overridesFileFor(options));
        const QUrl base = embedded->start(EmbeddedService::Load::WhenAsked);
        if (base.isEmpty())
            serviceProblem = QStringLiteral("内置查询服务无法启动，号码查询不可用!");
        if (options.lookupUrl.isEmpty())
            options.lookupUrl = base;
        if (options.versionUrl.isEmpty())
            options.versionUrl = base;
    }

    // The window's lookups go straight into its own service, without HTTP; made before the
    // window, so it outlives it.
    const std::unique_ptr<DirectLookupChannel> direct =
        embedded && parsed.options.lookupUrl.isEmpty() ? DirectLookupChannel::into(*embedded)
                                                       : nullptr;
    QtPlatform platform;
    Form1 window(platform, options);
    if (direct)
        window.useDirectLookup(*direct);
    window.show();
    // The data loads once the window has drawn its first frame, which on a busy machine it
    // would otherwise slow down; a window that is not drawn soon still gets its data well before
    // the update check asks the service, a second after start.
    if (embedded) {
        QObject::connect(&window, &Form1::firstFrameDrawn, embedded.get(),
                         &EmbeddedService::loadData);
        QTimer::singleShot(FirstFrameWaitMs, embedded.get(), &EmbeddedService::loadData);
    }
    auto warn = [&platform, &window](const QString& text) {
        platform.notify(&window, text, Notice::title(), Platform::Icon::Warning);
    };
    if (embedded)
        QObject::connect(embedded.get(), &EmbeddedService::dataFailed, &window, [warn] {
            warn(QStringLiteral("号码数据无法加载，号码查询不可用!\n数据文件夹：%1")
                     .arg(QDir::toNativeSeparators(NumberDataFiles::defaultDirectory())));
        });
    if (embedded)
        QObject::connect(
            embedded.get(), &EmbeddedService::overridesRefused, &window,
            [warn](const QString& file, const OverridesProblem& problem) {
                warn(QStringLiteral("自定义号段文件有误，已忽略，查询使用内置数据。\n%1")
                         .arg(DataNotice::overridesRefused(file, problem)));
            });
    // For the start-up benchmark: the time from exec to the first frame and to a window ready
    // for use, each said on stdout as it happens, then the program ends.
    if (qEnvironmentVariableIsSet("LUMIVO_EXIT_WHEN_READY")) {
        QObject::connect(&window, &Form1::firstFrameDrawn, &app, [] {
            std::fputs("lumivo: first frame\n", stdout);
            std::fflush(stdout);
        });
        QObject::connect(
            &window, &Form1::ready, &app,
            [] {
                std::fputs("lumivo: ready\n", stdout);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }
    if (!serviceProblem.isEmpty())
        QTimer::singleShot(0, &window, [warn, serviceProblem] { warn(serviceProblem); });
    return app.exec();
}
