/*
 * Checks that the user interface speaks the installed language throughout and that exported data
 * does not change with it. A walker collects texts from live widgets into one list. The main test
 * drives a window through failed opens, a loaded file, an event search and two serial receptions,
 * walking it along the way, and only then searches the list for Chinese. The other tests cover the
 * remembered choice, the CSV export and a translation file dropped in beside the program. The
 * language must be installed before a window is built, since the tests read the texts of windows
 * made afterwards.
 */
#include "app/channeleditor.h"
#include "analysis/eventexport.h"
#include "app/eventdialog.h"
#include "app/translations.h"
#include "ptypair.h"
#include "records_fixture.h"
#include "testwindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QScopeGuard>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <qcustomplot.h>

namespace {

// The ranges are CJK punctuation, the ideographs with Extension A, the compatibility ideographs,
// and the full-width forms. The first and last also catch a stray "。" or "：" left in an otherwise
// English text.
const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{f900}-\\x{faff}\\x{ff00}-\\x{ffef}]"));

// Every text the widgets under root show or can show (hidden ones too: a progress bar
// or a cancel button appears later), each with where it is, as "where: text".
class TextWalk
{
public:
    // Grows over all walks and is never cleared, so texts seen in an earlier state of a window
    // still count at the end. They are plain copies and outlive the widgets they came from.
    QStringList texts;

    void widget(QWidget *root)
    {
        // findChildren searches the whole tree below root, dialogs parented to the window
        // included, but does not return root itself, so root is put in front.
        QList<QWidget *> all = root->findChildren<QWidget *>();
        all.prepend(root);
        for (QWidget *w : all) {
            const QString where = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
            add(where, w->toolTip());
            add(where, w->statusTip());
            add(where, w->whatsThis());
            // A title is shown only by a top-level widget.
            if (w->isWindow())
                add(where, w->windowTitle());
            // Actions attached to the widget directly. For a QMenu these are its entries, so an
            // unnamed menu yields places such as "QMenu /act_lang_zh".
            for (QAction *a : w->actions())
                action(where, a);
            if (auto *l = qobject_cast<QLabel *>(w))
                add(where, l->text());
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                add(where, b->text());
            // QToolButton and QPushButton each declare their own menu(), with none in the shared
            // base class, hence two casts.
            if (auto *b = qobject_cast<QToolButton *>(w); b && b->menu())
                menu(where, b->menu());
            if (auto *b = qobject_cast<QPushButton *>(w); b && b->menu())
                menu(where, b->menu());
            if (auto *c = qobject_cast<QComboBox *>(w)) {
                for (int i = 0; i < c->count(); ++i)
                    add(where, c->itemText(i));
                add(where, c->placeholderText());
            }
            if (auto *e = qobject_cast<QLineEdit *>(w))
                add(where, e->placeholderText());
            if (auto *t = qobject_cast<QTabWidget *>(w)) {
                for (int i = 0; i < t->count(); ++i) {
                    add(where, t->tabText(i));
                    add(where, t->tabToolTip(i));
                }
            }
            if (auto *g = qobject_cast<QGroupBox *>(w))
                add(where, g->title());
            if (auto *p = qobject_cast<QProgressBar *>(w))
                add(where, p->format());
            // QSpinBox and QDoubleSpinBox have no common base that offers prefix and suffix. The
            // three parts are joined into one entry, which is enough for a search by character.
            if (auto *s = qobject_cast<QSpinBox *>(w))
                add(where, s->prefix() + s->suffix() + s->specialValueText());
            if (auto *s = qobject_cast<QDoubleSpinBox *>(w))
                add(where, s->prefix() + s->suffix() + s->specialValueText());
            if (auto *v = qobject_cast<QAbstractItemView *>(w); v && v->model())
                model(where, v->model());
            if (auto *p = qobject_cast<QCustomPlot *>(w))
                plot(where, p);
        }
    }

    void add(const QString &where, const QString &text)
    {
        // Empty texts are dropped, so a widget without a tooltip leaves no entry.
        if (!text.isEmpty())
            texts << where + QStringLiteral(": ") + text;
    }

    // Returns the entries holding a Chinese character, place included so that a failure says where
    // to look. A text is excused only if it equals an allowed one in full; containing an allowed
    // text is not enough.
    QStringList chinese(const QStringList &allowed = {}) const
    {
        QStringList out;
        for (const QString &t : texts) {
            // Section 1 onward is all that follows the first ": ", so a text with its own ": "
            // stays whole. "QToolButton btn_language: 🌐 Language / 语言" is compared as "🌐 Language
            // / 语言".
            if (t.contains(cjk) && !allowed.contains(t.section(QStringLiteral(": "), 1)))
                out << t;
        }
        return out;
    }

private:
    void action(const QString &where, QAction *a)
    {
        add(where + QLatin1Char('/') + a->objectName(), a->text());
        add(where + QLatin1Char('/') + a->objectName(), a->toolTip());
        // Submenus are followed by mutual recursion with menu(), which ends at actions that have
        // no menu.
        if (a->menu())
            menu(where, a->menu());
    }
    void menu(const QString &where, QMenu *m)
    {
        add(where, m->title());
        for (QAction *a : m->actions())
            action(where, a);
    }
    void model(const QString &where, QAbstractItemModel *m)
    {
        for (int c = 0; c < m->columnCount(); ++c)
            add(where, m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        // Only the first 20 top-level rows are read. Headers and a sample of cells are enough to
        // meet the texts, and a table of thousands of records would swamp the list.
        for (int r = 0; r < std::min(m->rowCount(), 20); ++r) {
            for (int c = 0; c < m->columnCount(); ++c) {
                add(where, m->index(r, c).data(Qt::DisplayRole).toString());
                add(where, m->index(r, c).data(Qt::ToolTipRole).toString());
            }
        }
    }
    void plot(const QString &where, QCustomPlot *p)
    {
        for (QCPAxisRect *rect : p->axisRects()) {
            for (QCPAxis *axis : rect->axes())
                add(where, axis->label());
        }
        for (int i = 0; i < p->plottableCount(); ++i)
            add(where, p->plottable(i)->name());
        for (int i = 0; i < p->itemCount(); ++i) {
            if (auto *t = qobject_cast<QCPItemText *>(p->item(i)))
                add(where, t->text());
        }
        // A grid layout can have empty cells, for which elementAt gives null; qobject_cast passes
        // null through, so they are skipped.
        for (int i = 0; i < p->plotLayout()->elementCount(); ++i) {
            if (auto *t = qobject_cast<QCPTextElement *>(p->plotLayout()->elementAt(i)))
                add(where, t->text());
        }
    }
};

// Positions and times, so that the track, the altitude and the readouts have something.
QByteArray surveyRecords(int n)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes += fixture::v2raw(i % 97 * (i % 13 == 0 ? 40 : 1), -i % 31, i % 7, 120000 + i / 10, 39.9f + i * 1e-5f, 116.4f, 50.0f + i % 5);
    return bytes;
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test, so a language remembered by one does not carry over to the next.
    void init() { clearUserSettings(); }
    // Runs after each test, even one that failed half-way. The translation is installed on the
    // application object that all tests share, and would otherwise stay in force for the next.
    void cleanup() { language::uninstall(qApp); }
    void englishWindowSpeaksNoChinese();
    void languageIsChosenForTheNextStart();
    void filesAreWrittenAlikeInEveryLanguage();
    void aTranslationFileAddsALanguage();
};

void TestLanguage::englishWindowSpeaksNoChinese()
{
    QVERIFY(language::install(qApp, QStringLiteral("en")));
    QTemporaryDir dir;
    TextWalk walk;
    // The language menu names each language in itself.
    const QStringList allowed{QStringLiteral("🌐 Language / 语言"), QStringLiteral("中文 (Chinese)")};
    {
        TestWindow w;
        w.show();
        walk.widget(&w);
        // Guards against an empty pass: if the walk found nothing, or the translation did not
        // load, the search for Chinese alone could not tell.
        QVERIFY2(walk.texts.contains(QStringLiteral("QPushButton btn_open: 📂 Open file")), qPrintable(walk.texts.join('\n')));

        // Messages of a window with nothing, and of files that do not read.
        w.export_csv();
        fixture::writeFile(dir.filePath("short.dat"), QByteArray(20, '\xff'));
        w.open_file(dir.filePath("short.dat"));
        w.open_file(dir.path());

        // A file: the table, the panels, the cursors and their readouts, the spectrum,
        // the events dialog with events found.
        fixture::writeFile(dir.filePath("survey.dat"), surveyRecords(3000));
        w.open_file(dir.filePath("survey.dat"));
        QTRY_VERIFY(w.is_full_detail());
        w.set_cursors_shown(true);
        w.set_cursor(0, 100);
        w.set_cursor(1, 2000);
        // The English texts fit as the Chinese do, on every tab.
        w.resize(1024, 700);
        QTest::qWait(50);
        // A window cannot be made narrower than its layout's minimum, so a text too long for 1024
        // pixels shows up here as a larger width.
        QCOMPARE(w.width(), 1024);
        auto *tabs = w.control<QTabWidget>("tabs");
        for (int i = 0; i < tabs->count(); ++i) {
            // Each page is brought to the front and given time to lay out before it is measured.
            tabs->setCurrentIndex(i);
            QTest::qWait(200);
            const QStringList cut = cutControls(&w);
            QVERIFY2(cut.isEmpty(), qPrintable(tabs->tabText(i) + QStringLiteral(": ") + cut.join(QStringLiteral(", "))));
        }
        w.show_events();
        auto *events = w.findChild<EventDialog *>();
        QVERIFY(events);
        // Matches the spikes of surveyRecords, so the dialog has events to list when it is walked.
        events->findChild<QLineEdit *>("event_condition")->setText("adc1 > 1000");
        events->search();
        QTRY_VERIFY(!events->isSearching());
        QVERIFY(!events->events().isEmpty());
        // An unfinished condition, set after the search is over, so that the walk also meets what
        // the dialog shows for it beside the found events.
        events->findChild<QLineEdit *>("event_condition")->setText("adc1 >");
        walk.widget(&w);

        // A reception: the live texts, then its end.
        PtyPair pty;
        QVERIFY(pty.isValid());
        w.set_capture_dir(dir.filePath("captures"), false);
        w.cb_ports->setEditText(pty.slavePath());
        w.cb_baudrate->setCurrentText("2000000");
        w.toggle_serial();
        QVERIFY(w.is_live_mode);
        QTest::qWait(50);
        pty.write(surveyRecords(2000));
        QTRY_VERIFY(w.live().session()->received() == 2000);
        QTest::qWait(1200); // a rate is shown once a second
        // Walked while receiving, then again after the toggle that stops it, because the two
        // states show different texts.
        walk.widget(&w);
        w.toggle_serial();
        walk.widget(&w);
        // With no capture directory the second reception is kept in memory only, which is what
        // makes close() ask its question.
        w.set_capture_dir(QString(), false);
        w.toggle_serial();
        pty.write(surveyRecords(10));
        QTRY_VERIFY(w.live().session()->received() == 10);
        w.toggle_serial();
        w.close(); // records in memory only: asked what to do with them

        QVERIFY(!w.messages.isEmpty() && !w.questions.isEmpty());
        // Messages and questions are recorded by the test window, so they have to be added to the
        // walk before it goes out of scope.
        for (const TestWindow::Message &m : std::as_const(w.messages))
            walk.add(QStringLiteral("message"), m.title + QLatin1Char('|') + m.text + QLatin1Char('|') + m.detail);
        for (const QString &q : std::as_const(w.questions))
            walk.add(QStringLiteral("question"), q);
    }
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    // One computed channel gives the editor a row to show.
    QVERIFY(set.setChannels({{"d", "V", "adc1-adc2", QString(), true}}, &error));
    ChannelEditor editor(set);
    walk.widget(&editor);

    const QStringList chinese = walk.chinese(allowed);
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
    // The exceptions must really occur, one on the language button and one in its menu. An allowed
    // text that no longer appears fails here instead of lingering in the list.
    for (const QString &t : allowed)
        QVERIFY2(walk.texts.contains(QStringLiteral("QToolButton btn_language: ") + t) || walk.texts.contains(QStringLiteral("QMenu /act_lang_zh: ") + t), qPrintable(t));
}

void TestLanguage::languageIsChosenForTheNextStart()
{
    // Chinese, the default: choosing English is remembered and said in English.
    TestWindow w;
    QVERIFY(w.findChild<QAction *>("act_lang_zh")->isChecked());
    w.findChild<QAction *>("act_lang_en")->trigger();
    QCOMPARE(UserSettings::language(), QStringLiteral("en"));
    // The title follows the window's present language, Chinese first, while the text is in the
    // language just chosen.
    QCOMPARE(w.messageTexts(), QStringList{"🌐 语言 / Language|🌐 The window will use English from its next start."});
    // Back before a restart: remembered, nothing to say, the window is in it already.
    w.findChild<QAction *>("act_lang_zh")->trigger();
    QCOMPARE(UserSettings::language(), QStringLiteral("zh"));
    QCOMPARE(w.messages.size(), 1);

    // In English, choosing Chinese is said in Chinese.
    QVERIFY(language::install(qApp, QStringLiteral("en")));
    TestWindow english;
    // The menu's last choice was Chinese, yet the tick must stand at the language just installed.
    QVERIFY(english.findChild<QAction *>("act_lang_en")->isChecked());
    english.choose_language(QStringLiteral("zh"));
    QCOMPARE(english.messageTexts(), QStringList{"🌐 Language / 语言|🌐 下次启动时界面将使用中文。"});
}

void TestLanguage::filesAreWrittenAlikeInEveryLanguage()
{
    // Times with and without a day rolled over, and a record without one.
    const RecordTable table(RAW_DTYPE_V2, fixture::v2WithTimes({999999u, 235959u, 1u, 246000u}));
    const QList<track::Mark> marks{{0, 1, {}, QStringLiteral("a")}, {1, 2, {}, QStringLiteral("b")}, {2, 3, {}, {}}};
    const QDate day(2026, 3, 1);
    const QByteArray chinese = eventexport::csv(table, marks, true, day);
    // Both ends of a mark count, so records is last - first + 1: marks 0 to 1 give 2. The third
    // mark has no note and ends in an empty field.
    QCOMPARE(chinese, QByteArray("first,last,records,time_first,time_last,note\n"
                                 "0,1,2,,2026-03-01T23:59:59Z,a\n"
                                 "1,2,2,2026-03-01T23:59:59Z,2026-03-02T00:00:01Z,b\n"
                                 "2,3,2,2026-03-02T00:00:01Z,,\n"));
    QVERIFY(language::install(qApp, QStringLiteral("en")));
    QCOMPARE(eventexport::csv(table, marks, true, day), chinese);
}

void TestLanguage::aTranslationFileAddsALanguage()
{
    // Where an installed program finds its translations: beside it, in share/.
    const QDir share(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/data-analyzer/translations"));
    QVERIFY(share.mkpath(QStringLiteral(".")));
    const QString file = share.filePath(QStringLiteral("data-analyzer_de.qm"));
    // QFile::copy refuses to overwrite, so a file left by an interrupted run must go first.
    QFile::remove(file);
    QVERIFY(QFile::copy(QStringLiteral(":/i18n/data-analyzer_en.qm"), file));
    // A failed check returns from the test at once; the guard still removes the file, which would
    // otherwise offer German in later runs.
    const auto removed = qScopeGuard([&] { QFile::remove(file); });

    QCOMPARE(language::available(), (QStringList{"zh", "de", "en"}));
    {
        TestWindow w;
        auto *german = w.findChild<QAction *>("act_lang_de");
        QVERIFY(german);
        // The content is the English translation, so the name comes from the "de" in the file
        // name.
        QCOMPARE(german->text(), QStringLiteral("Deutsch"));
        german->trigger();
        QCOMPARE(UserSettings::language(), QStringLiteral("de"));
        // Said in the language chosen: here the English file under another name.
        QCOMPARE(w.messageTexts(), QStringList{"🌐 语言 / Language|🌐 The window will use Deutsch from its next start."});
    }
    // Stands in for the restart: the new language takes effect in the window built after it.
    QVERIFY(language::install(qApp, QStringLiteral("de")));
    QCOMPARE(language::current(), QStringLiteral("de"));
    TestWindow w;
    QCOMPARE(w.btn_open->text(), QStringLiteral("📂 Open file"));
    QVERIFY(w.findChild<QAction *>("act_lang_de")->isChecked());
}

// Supplies main() with a QApplication, which init and cleanup rely on through qApp. The moc file
// is included below because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
