/*
 * Shows a BigDataModel a page at a time, so that Qt's view, whose rows are ints, holds no more
 * rows than fit on screen. The window model maps row r to record offset + r, and a separate scroll
 * bar spans all records. Keys go through moveCurrentTo, the wheel and the bar through
 * scrollToRecord; both set the offset, call syncBar and then put the selection right. m_current is
 * the number of the current record, or -1, and outlives its row leaving the page. m_moving marks
 * changes made by the code itself, so that bar and selection signals do not feed back.
 */
#include "app/recordtableview.h"

#include <QHeaderView>
#include <QStyle>

#include "analysis/bigdatamodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <limits>

void RecordWindowModel::setSource(BigDataModel *source)
{
    beginResetModel();
    m_source = source;
    m_offset = 0;
    endResetModel();
}

qint64 RecordWindowModel::total() const
{
    return m_source ? m_source->recordCount() : 0;
}

qint64 RecordWindowModel::maxOffset() const
{
    // With 1000 records and 30 rows the last page starts at 970; fewer records than rows give 0.
    return std::max<qint64>(0, total() - m_rows);
}

void RecordWindowModel::setOffset(qint64 first)
{
    first = std::clamp<qint64>(first, 0, maxOffset());
    if (first == m_offset)
        return;
    // A move changes what the rows show, not how many there are, so dataChanged is enough and no
    // reset is needed. The view's selection stays on its row, not its record, until the caller
    // puts it right.
    m_offset = first;
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1), {Qt::DisplayRole});
}

void RecordWindowModel::setPageRows(int rows)
{
    rows = std::max(1, rows);
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = rows;
    // A taller page lowers the last offset: with 100 records, offset 90 at 10 rows becomes 80 at
    // 20. m_rows has to be set before maxOffset is asked.
    m_offset = std::clamp<qint64>(m_offset, 0, maxOffset());
    endResetModel();
}

int RecordWindowModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(std::min<qint64>(total(), m_rows));
}

int RecordWindowModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_source)
        return 0;
    return m_source->columnCount();
}

QVariant RecordWindowModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || !m_source)
        return {};
    return m_source->cell(m_offset + index.row(), index.column());
}

QVariant RecordWindowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_source || orientation != Qt::Horizontal)
        return {};
    return m_source->headerData(section, orientation, role);
}

Qt::ItemFlags RecordWindowModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------------------

RecordTableView::RecordTableView(QWidget *parent)
    : QTableView(parent), m_window(new RecordWindowModel(this)), m_bar(new QScrollBar(Qt::Vertical))
{
    // Qt's own bar would span the rows of the page, not the records.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows as high as the style's text needs, not Qt's roomy 30 px: more records a page.
    verticalHeader()->setDefaultSectionSize(verticalHeader()->minimumSectionSize());
    connect(m_bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_moving)
            return;
        // Beyond INT_MAX records the bar's steps stand for several records each.
        const qint64 max = m_window->maxOffset();
        // If the last offset is 4294967294, the bar ends at 2147483647 and its value 1000 means
        // record 2000.
        const qint64 first = m_bar->maximum() > 0 && max > m_bar->maximum()
            ? std::llround(double(value) / m_bar->maximum() * double(max))
            : value;
        m_fromBar = true;
        scrollToRecord(first);
        m_fromBar = false;
    });
    m_bar->setEnabled(false);
}

RecordTableView::~RecordTableView()
{
    // Unless a layout beside the view took it.
    if (!m_bar->parent())
        delete m_bar;
}

QWidget *RecordTableView::withScrollBar()
{
    // The layout makes the box the parent of both the view and the bar, so it deletes them; the
    // box itself is the caller's until it gets a parent.
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(this);
    layout->addWidget(m_bar);
    return box;
}

void RecordTableView::setRecordModel(BigDataModel *model)
{
    // The number belongs to the old source; if kept, fitRows would select that record in the new
    // one.
    m_current = -1;
    m_window->setSource(model);
    if (model && QTableView::model() != m_window)
        QTableView::setModel(m_window);
    else if (!model)
        QTableView::setModel(nullptr);
    fitRows();
}

void RecordTableView::sizeColumnsForFields()
{
    const BigDataModel *source = m_window->source();
    if (!source)
        return;
    // The cell's text plus the margins the style puts around it, as a cell sizes itself.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 8;
    for (int c = 0; c < source->columnCount(); ++c) {
        const int cell = fontMetrics().horizontalAdvance(source->widestText(c)) + margin;
        setColumnWidth(c, std::max(cell, horizontalHeader()->sectionSizeHint(c)));
    }
}

void RecordTableView::scrollToRecord(qint64 first)
{
    m_window->setOffset(first);
    syncBar();
    // With record 120 current, offset 100 selects row 20 and offset 130 clears the selection.
    // m_current stays 120, so scrolling back marks it again.
    const qint64 row = m_current - m_window->offset();
    if (m_current >= 0 && row >= 0 && row < m_window->rowCount()) {
        m_moving = true;
        selectionModel()->setCurrentIndex(m_window->index(int(row), std::max(0, currentIndex().column())),
                                          QItemSelectionModel::ClearAndSelect);
        m_moving = false;
    } else if (selectionModel()) {
        m_moving = true;
        selectionModel()->clear();
        m_moving = false;
    }
    viewport()->update();
}

void RecordTableView::syncBar()
{
    const qint64 max = m_window->maxOffset();
    const int barMax = int(std::min<qint64>(max, std::numeric_limits<int>::max()));
    // setRange and setValue can emit valueChanged, which the bar's handler must ignore. The flag
    // is false on return, so callers raise it after this call, not before.
    m_moving = true;
    m_bar->setRange(0, barMax);
    m_bar->setPageStep(std::max(1, m_window->pageRows() - 1));
    // Where the bar stands for several records a step, a value the user set stays as
    // set: writing back the rounded record would pull the bar back a step.
    if (!m_fromBar)
        m_bar->setValue(max > barMax ? int(std::llround(double(m_window->offset()) / double(max) * barMax)) : int(m_window->offset()));
    m_moving = false;
    m_bar->setEnabled(max > 0);
}

void RecordTableView::fitRows()
{
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    const int rows = std::max(1, viewport()->height() / rowHeight);
    const qint64 record = m_current;
    m_window->setPageRows(rows);
    m_current = record;
    syncBar();
    // The model reset dropped the view's current index. This sets it again in the first column and
    // brings the record into view, even if it had been scrolled away.
    if (m_current >= 0)
        moveCurrentTo(m_current, 0);
}

void RecordTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    fitRows();
}

void RecordTableView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // A click on row 5 at offset 100 makes record 105 current. An invalid index is passed over, so
    // that clearing the selection does not forget the record.
    if (!m_moving && current.isValid())
        m_current = m_window->offset() + current.row();
}

void RecordTableView::moveCurrentTo(qint64 record, int column)
{
    const qint64 total = m_window->total();
    if (total <= 0)
        return;
    record = std::clamp<qint64>(record, 0, total - 1);
    // Scrolls no further than needed: at offset 100 with 30 rows, record 130 gives offset 101 and
    // record 110 leaves it at 100.
    const int rows = m_window->rowCount();
    qint64 first = m_window->offset();
    if (record < first)
        first = record;
    else if (record >= first + rows)
        first = record - rows + 1;
    m_current = record;
    m_window->setOffset(first);
    syncBar();
    m_moving = true;
    selectionModel()->setCurrentIndex(m_window->index(int(record - m_window->offset()), column),
                                      QItemSelectionModel::ClearAndSelect);
    m_moving = false;
    viewport()->update();
}

void RecordTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    const qint64 total = m_window->total();
    if (total <= 0) {
        QTableView::keyPressEvent(event);
        return;
    }
    // With no current record the keys count from the top of the page. Steps past either end need
    // no check here, as moveCurrentTo clamps them.
    const qint64 here = m_current >= 0 ? m_current : m_window->offset();
    const int column = std::max(0, currentIndex().column());
    // One less than the page, so that Page Down from the bottom row leaves that record in sight as
    // the top row.
    const qint64 page = std::max(1, m_window->pageRows() - 1);
    switch (event->key()) {
    case Qt::Key_Up: moveCurrentTo(here - 1, column); break;
    case Qt::Key_Down: moveCurrentTo(here + 1, column); break;
    case Qt::Key_PageUp: moveCurrentTo(here - page, column); break;
    case Qt::Key_PageDown: moveCurrentTo(here + page, column); break;
    // Home and End go to the first and last record, with or without Ctrl: in a table
    // of records that is what they are pressed for.
    case Qt::Key_Home: moveCurrentTo(0, column); break;
    case Qt::Key_End: moveCurrentTo(total - 1, column); break;
    default:
        QTableView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void RecordTableView::copySelection() const
{
    // The selection never reaches past the rows on screen (moving through the records
    // narrows it to the current cell), so what is copied is always a page at most.
    QModelIndexList cells = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (cells.isEmpty())
        return;
    // selectedIndexes promises no order, and the separators below depend on neighbours: sorted,
    // two cells of one row and one of the next give "a, tab, b, newline, c".
    std::sort(cells.begin(), cells.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    for (int k = 0; k < cells.size(); ++k) {
        if (k > 0)
            text += cells[k].row() != cells[k - 1].row() ? QLatin1Char('\n') : QLatin1Char('\t');
        text += cells[k].data().toString();
    }
    text += QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(text);
}

void RecordTableView::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() == 0 || m_window->total() <= 0) {
        QTableView::wheelEvent(event);
        return;
    }
    // Three rows a notch (120 units), as Qt's views scroll.
    m_wheelRemainder += event->angleDelta().y();
    const qint64 notches = m_wheelRemainder / 40;
    // The rest is kept for wheels that report small steps: of three events of 15 units the third
    // moves one row and leaves 5. Positive units mean towards the first record, hence the
    // subtraction below.
    m_wheelRemainder -= notches * 40;
    scrollToRecord(m_window->offset() - notches);
    event->accept();
}
