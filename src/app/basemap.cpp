// The base map under the track, as the user chooses it.
#include "app/dataanalyzerui.h"

#include "app/elidinglabel.h"
#include "maps/tilesource.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>

// Words a TileSource::Problem for the user; it comes as an int and is cast back here. The file
// name stands in for the path in two of the messages, but a path ending in a slash, such as
// /maps/tiles/, has an empty file name, so the whole path is used then. Problem::None gives an
// empty string.
QString DataAnalyzerUI::base_map_problem(const QString &path, int problem)
{
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    switch (TileSource::Problem(problem)) {
    case TileSource::Problem::Missing: return tr("找不到底图: %1").arg(path);
    case TileSource::Problem::NotMbtiles: return tr("%1 不是 MBTiles 文件 (含 tiles 表的 SQLite 数据库)").arg(name);
    case TileSource::Problem::NoTiles:
        return tr("%1 中没有瓦片 (MBTiles 的 tiles 表为空, 或文件夹中没有 {z}/{x}/{y}.png|jpg)").arg(name);
    case TileSource::Problem::None: break;
    }
    return {};
}

// Opens the remembered map on a worker thread, so a slow drive does not hold up the window.
// Nothing happens for an empty path or when an opener already exists, and the opener is not
// cleared here.
void DataAnalyzerUI::restore_base_map(const QString &path)
{
    if (path.isEmpty() || m_map_opener)
        return;
    // Captured by value and compared again when the tiles arrive. If this is 1 and the user picks
    // a map meanwhile, set_base_map makes the member 2, and the late result is dropped instead of
    // replacing the newer choice.
    const quint64 choice = m_map_choice;
    m_base_map = path; // kept in the settings while it opens
    m_map_opener.reset(QThread::create([this, path, choice] {
        TileSource::Problem problem = TileSource::Problem::None;
        std::shared_ptr<TileSource> tiles = TileSource::open(path, &problem);
        // Queued to this object's own thread, since the panels and labels may not be touched from
        // the worker.
        QMetaObject::invokeMethod(this, [this, path, tiles, problem, choice] {
            if (choice == m_map_choice)
                show_base_map(path, tiles, int(problem), true);
        }, Qt::QueuedConnection);
    }));
    m_map_opener->start();
}

// Opens the map in the calling thread and returns whether it could be opened; clearing with an
// empty path also counts as success.
bool DataAnalyzerUI::set_base_map(const QString &path, bool quiet)
{
    // Raised before anything else, also when the map is cleared, so that a restore still running
    // cannot overwrite this choice.
    ++m_map_choice;
    if (path.isEmpty()) {
        m_panels.setBaseMap(nullptr);
        m_base_map.clear();
        m_bars.lbl_basemap->setText(tr("无底图: 经度对纬度"));
        return true;
    }
    TileSource::Problem problem = TileSource::Problem::None;
    std::shared_ptr<TileSource> tiles = TileSource::open(path, &problem);
    show_base_map(path, tiles, int(problem), quiet);
    return bool(tiles);
}

// Both ways of opening end here. When a map fails and quiet is false, only the message is shown:
// the panels, the label and m_base_map keep the earlier map.
void DataAnalyzerUI::show_base_map(const QString &path, std::shared_ptr<TileSource> tiles, int problemCode, bool quiet)
{
    const auto problem = TileSource::Problem(problemCode);
    if (!tiles) {
        const QString why = base_map_problem(path, int(problem));
        // A remembered map on a drive not there now is kept for when it is; one that
        // is there and fails is said and forgotten.
        if (quiet) {
            m_panels.setBaseMap(nullptr);
            m_base_map = problem == TileSource::Problem::Missing ? path : QString();
            m_bars.lbl_basemap->setText(QStringLiteral("⚠️ ") + why);
        } else
            show_message(QMessageBox::Warning, tr("底图"), QStringLiteral("❌ ") + why);
        return;
    }
    m_panels.setBaseMap(tiles);
    m_base_map = path;
    // The three texts go into one arg() call, which replaces all the places in one pass; with
    // chained calls a file name containing %2 would itself be filled in.
    m_bars.lbl_basemap->setText(tr("🗺 %1 (层级 %2–%3, Web Mercator)")
                                    .arg(QFileInfo(path).fileName(), QString::number(tiles->minZoom()), QString::number(tiles->maxZoom())));
}

void DataAnalyzerUI::init_base_map()
{
    connect(m_bars.act_tiles_file, &QAction::triggered, this, [this] {
        const QString path = ask_tiles_file(m_base_map.isEmpty() ? QString() : QFileInfo(m_base_map).absolutePath());
        if (!path.isEmpty())
            set_base_map(path);
    });
    connect(m_bars.act_tiles_dir, &QAction::triggered, this, [this] {
        const QString path = ask_directory(tr("选择瓦片文件夹 ({z}/{x}/{y}.png)"), m_base_map);
        if (!path.isEmpty())
            set_base_map(path);
    });
    connect(m_bars.act_tiles_none, &QAction::triggered, this, [this] { set_base_map(QString()); });
    // Starts without a map. This raises m_map_choice too, so restore_base_map has to be called
    // afterwards or its result is dropped.
    set_base_map(QString());
    // The names the track can be coloured by: the fields and channels of the records shown.
    auto fillColours = [this] {
        QComboBox *box = m_bars.cb_color_by;
        const QString chosen = m_panels.colorBy();
        // Clearing and refilling the box would otherwise emit currentIndexChanged and overwrite
        // the panels' colour field with whichever item is current in between.
        const QSignalBlocker quiet(box);
        box->clear();
        box->addItem(tr("无 (蓝线)"), QString());
        const RecordLayout &layout = m_dataset.records().layout();
        for (const RecordField &f : layout.fields()) {
            if (f.name != QLatin1String("start_byte"))
                box->addItem(f.name, f.name);
        }
        // findData gives -1 when the new records lack the chosen field; max turns that into 0, the
        // item for no colouring.
        box->setCurrentIndex(std::max(0, box->findData(chosen)));
    };
    connect(&m_dataset, &Dataset::replaced, this, fillColours);
    connect(&m_dataset, &Dataset::channelsApplied, this, fillColours);
    fillColours();
    connect(m_bars.cb_color_by, &QComboBox::currentIndexChanged, this,
            [this] { m_panels.setColorBy(m_bars.cb_color_by->currentData().toString()); });
}
