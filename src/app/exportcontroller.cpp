#include "app/exportcontroller.h"
#include "app/translations.h"

#include "analysis/clocks.h"
#include "app/cursorcontroller.h"
#include "analysis/dataset.h"
#include "plots/panelset.h"
#include "analysis/recordrange.h"
#include "plots/plotpanels.h"
#include "app/userprompts.h"
#include "records/safesave.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include <qcustomplot.h>

QString ExportController::nothingToExportText()
{
    return tr("没有可导出的数据：请先打开文件，或完成一次收到数据的接收。");
}
QString ExportController::noPositionInRangeText()
{
    return tr("没有可导出的位置：所选记录中没有一条带定位（经纬度都不为 0），因此不写轨迹文件。");
}

ExportController::ExportController(const Dataset &data, UserPrompts &prompts, QProgressBar *progress, QToolButton *cancelButton,
                                   QObject *parent)
    : QObject(parent), m_data(data), m_prompts(prompts), m_progress(progress), m_cancelButton(cancelButton)
{
    m_progressTimer.setInterval(clocks::PROGRESS_MS);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (!m_job)
            return;
        m_progress->show();
        m_cancelButton->show();
        if (m_job->progress() >= 0)
            m_progress->setValue(int(1000 * m_job->progress()));
    });
    connect(m_cancelButton, &QToolButton::clicked, this, &ExportController::cancel);
    m_showDelay.setSingleShot(true);
    m_showDelay.setInterval(300);
    connect(&m_showDelay, &QTimer::timeout, &m_progressTimer, qOverload<>(&QTimer::start));
}

ExportController::~ExportController() = default;

void ExportController::fillMenu(QMenu *menu, const PanelSet &panels, const CursorController &cursors)
{
    // The records of a span, by the one rule; said when there are none.
    auto span = [this, &cursors](recordrange::Span span, const std::function<void(qsizetype, qsizetype)> &go) {
        qsizetype first = 0, last = -1;
        if (!cursors.records(span, &first, &last))
            m_prompts.show_message(QMessageBox::Information, tr("提示"),
                                   span == recordrange::Span::Visible ? tr("可见范围内没有记录。") : tr("没有记录。"));
        else
            go(first, last);
    };
    using recordrange::Span;
    auto csv = [this](qsizetype first, qsizetype last) { exportRecords(first, last); };
    menu->addAction(tr("导出全部记录…"), this, [this] { exportRecords(0, m_data.size() - 1); });
    QList<QAction *> visibles{menu->addAction(tr("导出可见范围…"), this, [span, csv] { span(Span::Visible, csv); })};
    QList<QAction *> betweens{menu->addAction(tr("导出 A–B 之间…"), this, [span, csv] { span(Span::Cursors, csv); })};
    // The same ranges for the track and for the analyst's formats.
    menu->addSeparator();
    QMenu *trackMenu = menu->addMenu(tr("🗺 导出轨迹 (GPX/KML/GeoJSON)"));
    QMenu *dataMenu = menu->addMenu(tr("📦 导出数据 (NPY/HDF5/MAT/netCDF)"));
    for (QMenu *sub : {trackMenu, dataMenu}) {
        const Kind kind = sub == trackMenu ? Kind::Track : Kind::Data;
        auto go = [this, kind](qsizetype first, qsizetype last) { exportAs(kind, first, last); };
        sub->addAction(tr("全部记录…"), this, [this, go] { go(0, m_data.size() - 1); });
        visibles << sub->addAction(tr("可见范围…"), this, [span, go] { span(Span::Visible, go); });
        betweens << sub->addAction(tr("A–B 之间…"), this, [span, go] { span(Span::Cursors, go); });
    }
    // A file, a reception looking back or following, or one that has ended: the view
    // names records of the dataset.
    connect(menu, &QMenu::aboutToShow, this, [this, &panels, &cursors, visibles, betweens, trackMenu] {
        for (QAction *a : visibles)
            a->setEnabled(panels.showsRecords() && !m_data.isEmpty());
        for (QAction *a : betweens)
            a->setEnabled(cursors.isShown() && panels.showsRecords() && !m_data.isEmpty());
        // Not offered for records without a single fix (looked for up to a limit).
        trackMenu->setEnabled(m_data.hasTrack()
                              && (m_data.size() > POSITION_SCAN_LIMIT || track::hasPosition(m_data.records(), 0, m_data.size() - 1)));
    });
}

bool ExportController::busy()
{
    if (m_job)
        m_prompts.show_message(QMessageBox::Information, tr("提示"), tr("正在导出，请等它完成或取消。"));
    return bool(m_job);
}

void ExportController::exportRecords(qsizetype first, qsizetype last)
{
    if (m_data.isEmpty()) {
        // Saying nothing here looked like a broken button.
        m_prompts.show_message(QMessageBox::Information, tr("提示"), nothingToExportText());
        return;
    }
    if (busy())
        return;
    first = std::clamp<qsizetype>(first, 0, m_data.size() - 1);
    last = std::clamp<qsizetype>(last, first, m_data.size() - 1);
    const QString path = m_prompts.ask_save_file_name();
    if (path.isEmpty() || isTheRecording(path))
        return;
    m_prompts.remember_folder(path);
    // The worker has its own copy of the records (shared, not copied).
    start(last - first + 1, ExportJob::csvRange(m_data.records(), first, last, QFile::encodeName(path), m_data.path()), path,
          exported(last - first + 1, path));
}

void ExportController::exportAs(Kind kind, qsizetype first, qsizetype last)
{
    if (m_data.isEmpty()) {
        m_prompts.show_message(QMessageBox::Information, tr("提示"), nothingToExportText());
        return;
    }
    if (kind == Kind::Track && !m_data.hasTrack()) {
        m_prompts.show_message(QMessageBox::Information, tr("提示"), tr("V1 记录没有经纬度，不能导出轨迹。"));
        return;
    }
    if (busy())
        return;
    first = std::clamp<qsizetype>(first, 0, m_data.size() - 1);
    last = std::clamp<qsizetype>(last, first, m_data.size() - 1);
    // Said before a file is named: a track needs a position. A range too long to look
    // through here is told by the writer the same way.
    if (kind == Kind::Track && last - first < POSITION_SCAN_LIMIT && !track::hasPosition(m_data.records(), first, last)) {
        m_prompts.show_message(QMessageBox::Information, tr("提示"), noPositionInRangeText());
        return;
    }
    const bool track = kind == Kind::Track;
    const QString base = m_data.path().isEmpty() ? QStringLiteral("export") : QFileInfo(m_data.path()).completeBaseName();
    const QString path = m_prompts.ask_export_file_name(
        base + (track ? QStringLiteral(".gpx") : QStringLiteral(".h5")),
        exportpath::filters(track));
    if (path.isEmpty() || isTheRecording(path))
        return;
    const exportpath::FormatInfo *chosen = exportpath::formatOf(path);
    if (!chosen || chosen->track != track || chosen->format == exportpath::Format::Csv || chosen->format == exportpath::Format::Dat) {
        m_prompts.show_message(QMessageBox::Warning, tr("提示"),
                               track ? tr("请选择 .gpx、.kml 或 .geojson 文件。") : tr("请选择 .npy、.h5、.mat 或 .nc 文件。"));
        return;
    }
    m_prompts.remember_folder(path);
    exportpath::Options options;
    options.first = first;
    options.last = last;
    options.source = m_data.sourceName();
    options.layout = m_data.rawRecords().layout().name();
    if (m_data.showsChannels()) {
        for (const RecordField &f : m_data.records().layout().fields())
            if (const QString unit = m_data.channels().unitOf(f.name); !unit.isEmpty())
                options.units.insert(f.name, unit);
    }
    // The dates by the rule datatool dates them by.
    exportpath::dateBy(m_data.path(), m_data.endedAt(), options);
    start(last - first + 1, ExportJob::records(m_data.records(), chosen->format, options, QFile::encodeName(path)), path,
          exported(last - first + 1, path));
}

QString ExportController::askSavePath()
{
    const QString base = m_data.path().isEmpty() ? QStringLiteral("reception") : QFileInfo(m_data.path()).completeBaseName();
    const QString path = m_prompts.ask_export_file_name(base + QStringLiteral(".dat"), exportpath::formatInfo(exportpath::Format::Dat).filter());
    if (!path.isEmpty())
        m_prompts.remember_folder(path);
    return path;
}

bool ExportController::saveAll(const QString &path, const std::function<void()> &saved)
{
    if (m_data.isEmpty()) {
        m_prompts.show_message(QMessageBox::Information, tr("提示"), nothingToExportText());
        return false;
    }
    if (busy() || isTheRecording(path))
        return false;
    exportpath::Options options;
    options.last = m_data.size() - 1;
    options.source = m_data.sourceName();
    // Whatever the name's suffix, the records go out as they are: a data file.
    start(m_data.size(), ExportJob::records(m_data.rawRecords(), exportpath::Format::Dat, options, QFile::encodeName(path)), path,
          {tr("已保存"), tr("%1 条记录 → %2", nullptr, language::count(m_data.size())).arg(m_data.size()).arg(path), saved});
    return true;
}

ExportController::Done ExportController::exported(qint64 records, const QString &path)
{
    return {tr("导出成功"), tr("%1 条记录 → %2", nullptr, language::count(records)).arg(records).arg(path), {}};
}

void ExportController::savePanelImage(QCustomPlot *plot)
{
    if (busy())
        return;
    QSize size = plot->size();
    const QString path = m_prompts.ask_image_file(&size);
    if (path.isEmpty() || isTheRecording(path))
        return;
    m_prompts.remember_folder(path);
    // Painted here, where the panel lives (quick: the curves are drawn per pixel
    // column); encoded and written on a worker, which is what takes long for a big PNG.
    plotpanels::PaintedImage painted;
    QString error;
    if (!plotpanels::paintPanel(plot, QFileInfo(path).suffix().toLower(), size, &painted, &error)) {
        m_prompts.show_message(QMessageBox::Warning, tr("保存图像失败"), error);
        return;
    }
    // The file is the answer: no box says it is done.
    start(0, [painted = std::move(painted), target = QFile::encodeName(path)](ExportJob &job, QString *err) {
        return plotpanels::writeImage(painted, target, job.cancelFlag(), err);
    }, path, {});
}

bool ExportController::isTheRecording(const QString &path)
{
    // Written over, the records being read would be lost before the export is whole.
    if (!safesave::sameFile(path, m_data.path()))
        return false;
    m_prompts.show_message(QMessageBox::Warning, tr("提示"), tr("不能写入正在读取的记录文件本身：%1\n请另选文件名。").arg(path));
    return true;
}

void ExportController::start(qint64 total, ExportJob::Work work, const QString &path, const Done &done)
{
    // No count to show (an image being encoded): a busy bar.
    m_progress->setRange(0, total > 0 ? 1000 : 0);
    m_progress->setValue(0);
    m_job = std::make_unique<ExportJob>(total, std::move(work));
    connect(m_job.get(), &ExportJob::finished, this, [this, path, done](bool ok, bool cancelled, const QString &error) {
        finish(ok, cancelled, error, path, done);
    });
    // Short exports finish before anything is shown; longer ones show their progress.
    m_showDelay.start();
}

void ExportController::cancel()
{
    if (m_job)
        m_job->cancel();
}

void ExportController::finish(bool ok, bool cancelled, const QString &error, const QString &path, const Done &done)
{
    // The job is the sender of this report: it goes once the report is through (its
    // thread has ended; the join is at once).
    m_job.release()->deleteLater();
    m_showDelay.stop();
    m_progressTimer.stop();
    m_progress->hide();
    m_cancelButton->hide();
    if (cancelled)
        m_prompts.show_message(QMessageBox::Information, tr("提示"), tr("导出已取消，%1 保持原样。").arg(path));
    else if (!ok && error == track::noPositionText()) // nothing to write: not a failure of the file
        m_prompts.show_message(QMessageBox::Information, tr("提示"), noPositionInRangeText());
    else if (!ok)
        m_prompts.show_message(QMessageBox::Critical, tr("导出失败"),
                               tr("%1: %2\n无法写完导出文件，该路径原有的文件保持原样。").arg(path, error));
    else if (!done.text.isEmpty())
        m_prompts.show_message(QMessageBox::Information, tr("完成"), done.text, done.detail);
    if (ok && done.then)
        done.then();
}

void ExportController::offerImageSaving(const QList<QCustomPlot *> &plots)
{
    for (QCustomPlot *plot : plots) {
        plot->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(plot, &QWidget::customContextMenuRequested, this, [this, plot](const QPoint &at) {
            QMenu menu;
            menu.addAction(tr("🖼 保存图像 (PNG/SVG/PDF)…"), this, [this, plot] { savePanelImage(plot); });
            menu.exec(plot->mapToGlobal(at));
        });
    }
}
