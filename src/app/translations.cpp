/*
 * Finds the translation files, installs a translator each for the window's and Qt's own texts, and
 * remembers the window's language. install() starts with uninstall(), so at most one of each is in
 * place. The two pointers and the code are plain globals without a lock, so calls must not overlap
 * across threads.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>
#include <memory>

namespace language {

namespace {

QString installed = QString::fromLatin1(SOURCE);
QTranslator *windowTexts = nullptr;
QTranslator *qtTexts = nullptr;

const QString PREFIX = QStringLiteral("data-analyzer_");

// Where translations are looked for: installed files first, so that a translation can be
// added or mended without a build, then those built into the program.
QStringList folders()
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/data-analyzer/translations")),
            QStringLiteral(":/i18n")};
}

bool loadWindowTexts(QTranslator *translator, const QString &code)
{
    for (const QString &folder : folders()) {
        if (translator->load(PREFIX + code, folder))
            return true;
    }
    return false;
}

// Takes the pointer by reference and clears it, so a second call does nothing.
void drop(QCoreApplication *app, QTranslator *&translator)
{
    if (!translator)
        return;
    app->removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

} // namespace

QStringList available()
{
    QStringList codes{QString::fromLatin1(SOURCE)};
    for (const QString &folder : folders()) {
        for (const QString &file : QDir(folder).entryList({PREFIX + QStringLiteral("*.qm")}, QDir::Files)) {
            // From data-analyzer_de.qm the prefix is cut and then the three characters of .qm,
            // leaving de.
            const QString code = file.mid(PREFIX.size()).chopped(3);
            if (!code.isEmpty() && !codes.contains(code))
                codes << code;
        }
    }
    // Sorting starts after the first entry so that SOURCE stays in front.
    std::sort(codes.begin() + 1, codes.end());
    return codes;
}

bool isKnown(const QString &code)
{
    return available().contains(code);
}

QString nameOf(const QString &code)
{
    if (code == QLatin1String(SOURCE))
        return QCoreApplication::translate("ControlBars", "中文");
    // Qt names English after the United States.
    if (code == QLatin1String("en"))
        return QStringLiteral("English");
    const QString name = QLocale(code).nativeLanguageName();
    // Some languages write their own name in lower case, so français becomes Français. Without a
    // name the code itself is shown.
    return name.isEmpty() ? code : name.left(1).toUpper() + name.mid(1);
}

bool install(QCoreApplication *app, const QString &code)
{
    uninstall(app);
    bool complete = true;
    if (code != QLatin1String(SOURCE)) {
        auto texts = std::make_unique<QTranslator>(app);
        // Until release() the unique_ptr deletes a translator that fails to load or install;
        // afterwards the global owns it and drop() deletes it.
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
    // This translator is never installed and ends with the call, so the window's texts stay as
    // they are. An empty result means no translation was found, and the source text is returned.
    QTranslator translator;
    if (code != QLatin1String(SOURCE) && loadWindowTexts(&translator, code)) {
        const QString text = translator.translate(context, source);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}

} // namespace language
