#include "app/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace language {

namespace {

QString installed = QString::fromLatin1(SOURCE);
QTranslator *windowTexts = nullptr;
QTranslator *qtTexts = nullptr;

bool loadWindowTexts(QTranslator *translator, const QString &code)
{
    const QString name = QStringLiteral("data-analyzer_") + code;
    // An installed file first, so that a translation can be mended without a build.
    const QString shared = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/data-analyzer/translations"));
    return translator->load(name, shared) || translator->load(name, QStringLiteral(":/i18n"));
}

void drop(QCoreApplication *app, QTranslator *&translator)
{
    if (!translator)
        return;
    app->removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

} // namespace

bool isKnown(const QString &code)
{
    return code == QLatin1String(SOURCE) || code == QLatin1String("en");
}

bool install(QCoreApplication *app, const QString &code)
{
    uninstall(app);
    bool complete = true;
    if (code != QLatin1String(SOURCE)) {
        auto texts = std::make_unique<QTranslator>(app);
        if (loadWindowTexts(texts.get(), code) && app->installTranslator(texts.get())) {
            windowTexts = texts.release();
            installed = code;
        } else {
            complete = false;
        }
    }
    // Qt ships no English translation: its texts are English already.
    if (code != QLatin1String("en")) {
        const QString qtName = code == QLatin1String(SOURCE) ? QStringLiteral("qt_zh_CN") : QStringLiteral("qt_") + code;
        auto texts = std::make_unique<QTranslator>(app);
        if (texts->load(qtName, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) && app->installTranslator(texts.get()))
            qtTexts = texts.release();
        else
            complete = false;
    }
    return complete;
}

void uninstall(QCoreApplication *app)
{
    drop(app, windowTexts);
    drop(app, qtTexts);
    installed = QString::fromLatin1(SOURCE);
}

QString current()
{
    return installed;
}

QString translate(const QString &code, const char *context, const char *source)
{
    QTranslator translator;
    if (code != QLatin1String(SOURCE) && loadWindowTexts(&translator, code)) {
        const QString text = translator.translate(context, source);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}

} // namespace language
