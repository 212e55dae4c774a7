/*
 * Gives the table view a newly built model each time the dataset's records are replaced or have
 * grown. Replacement goes straight to refresh(), while growth starts a single-shot timer that ends
 * in showGrowth(), which a change of tab also calls. The view only borrows the model: m_model owns
 * it.
 */
#include "app/tablefeed.h"

#include "analysis/clocks.h"
#include "analysis/dataset.h"
#include "app/recordtableview.h"
#include "plots/panelset.h"

#include <QScrollBar>
#include <QTabWidget>

TableFeed::TableFeed(const Dataset &data, PanelSet &panels, RecordTableView *view, QTabWidget *tabs, const bool &receiving,
                     QObject *parent)
    : QObject(parent), m_data(data), m_panels(panels), m_view(view), m_tabs(tabs), m_receiving(receiving)
{
    const auto shown = [this] { return m_tabs->currentWidget()->isAncestorOf(m_view); };
    m_later.setSingleShot(true);
    m_later.setInterval(clocks::TABLE_MS);
    connect(&m_later, &QTimer::timeout, this, &TableFeed::showGrowth);
    connect(&data, &Dataset::replaced, this, [this] { refresh(m_data.columns().cols); });
    connect(&data, &Dataset::grown, this, [this, shown] {
        // A running timer is left alone, so a steady stream of signals cannot keep putting the
        // update off.
        if (shown() && !m_later.isActive())
            m_later.start();
    });
    connect(tabs, &QTabWidget::currentChanged, this, [this, shown] {
        if (shown())
            showGrowth();
    });
    connect(view->recordScrollBar(), &QScrollBar::sliderPressed, this, [this] {
        if (m_receiving)
            m_panels.setFollowing(false);
    });
}

void TableFeed::refresh(const QStringList &cols)
{
    auto next = std::make_unique<BigDataModel>(m_data.records(), cols);
    m_view->setRecordModel(next.get());
    // The view already has the new model when this assignment destroys the old one.
    m_model = std::move(next);
    m_view->sizeColumnsForFields();
}

void TableFeed::showGrowth()
{
    const RecordTable &records = m_data.records();
    if (m_data.isEmpty() || (m_model && m_model->recordCount() == records.size()))
        return;
    // Position and end are read before the new model is set, while they still describe the old
    // one.
    const qint64 first = m_view->firstRecord();
    const QScrollBar *bar = m_view->recordScrollBar();
    const bool atEnd = !m_model || bar->value() >= bar->maximum();
    auto next = std::make_unique<BigDataModel>(records, m_data.columns().cols);
    m_view->setRecordModel(next.get());
    if (!m_model)
        m_view->sizeColumnsForFields();
    m_model = std::move(next);
    m_view->scrollToRecord((m_receiving ? m_panels.isFollowing() : atEnd) ? records.size() : first);
}
