/*
 * A dialog that edits a ChannelSet as text in two tables, one for the fields' calibration and one
 * for the derived channels. The cells are the only state of the edit: build() reads them into a
 * fresh set each time, and the ChannelSet's own setters do most of the judging. Each user change
 * of a cell runs check(), which calls build(), shows the outcome in the status label and enables
 * OK only when there is no problem. After the dialog is accepted, result() builds the set once
 * more from the same cells.
 */
#include "app/channeleditor.h"

#include "records/strictnumber.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The values are the column indexes used for both filling and reading, so their order must match
// the header labels, and a new column also changes the count of 5 given to the table.
enum FieldColumn { FieldName, FieldLabel, FieldUnit, FieldScale, FieldOffset };
enum ChannelColumn { ChannelName, ChannelExpression, ChannelUnit, ChannelColor, ChannelShown };

// The item has no owner until setItem hands it to a table.
QTableWidgetItem *cell(const QString &text, bool editable = true)
{
    auto *item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Seventeen significant digits bring every finite double back unchanged when the text is parsed,
// so opening and accepting the dialog does not shift a calibration. The price is that 0.1 is shown
// as 0.10000000000000001.
QString number(double v)
{
    return QString::number(v, 'g', 17);
}

} // namespace

ChannelEditor::ChannelEditor(const ChannelSet &set, QWidget *parent)
    : QDialog(parent), m_layout(set.layout())
{
    setWindowTitle(tr("⚙ 通道"));
    setObjectName(QStringLiteral("channel_editor"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("字段：显示名称、单位与标定（数值 = 原始值 × 比例 + 偏移）")));
    m_fields = new QTableWidget(int(set.fields().size()), 5, this);
    m_fields->setObjectName(QStringLiteral("channel_fields"));
    m_fields->setHorizontalHeaderLabels({tr("字段"), tr("名称"), tr("单位"), tr("比例"), tr("偏移")});
    for (int r = 0; r < set.fields().size(); ++r) {
        const ChannelSet::Field &f = set.fields()[r];
        m_fields->setItem(r, FieldName, cell(f.name, false));
        m_fields->setItem(r, FieldLabel, cell(f.label));
        m_fields->setItem(r, FieldUnit, cell(f.unit));
        m_fields->setItem(r, FieldScale, cell(number(f.scale)));
        m_fields->setItem(r, FieldOffset, cell(number(f.offset)));
    }
    m_fields->verticalHeader()->hide();
    m_fields->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_fields);

    layout->addWidget(new QLabel(tr("派生通道：表达式可用字段名（已标定）和前面的派生通道，如 sqrt(adc1^2+adc2^2+adc3^2)")));
    m_channels = new QTableWidget(0, 5, this);
    m_channels->setObjectName(QStringLiteral("channel_derived"));
    m_channels->setHorizontalHeaderLabels({tr("名称"), tr("表达式"), tr("单位"), tr("颜色"), tr("显示")});
    m_channels->verticalHeader()->hide();
    m_channels->horizontalHeader()->setSectionResizeMode(ChannelExpression, QHeaderView::Stretch);
    for (const ChannelSet::Channel &c : set.channels())
        addChannel(c);
    layout->addWidget(m_channels);
    auto *rowButtons = new QHBoxLayout;
    auto *add = new QPushButton(tr("＋ 添加通道"));
    auto *remove = new QPushButton(tr("－ 删除所选"));
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    rowButtons->addStretch(1);
    layout->addLayout(rowButtons);
    connect(add, &QPushButton::clicked, this, [this] {
        // With two rows present the new one is named ch3. Its expression is empty, so the editor
        // is opened on that cell at once.
        addChannel({QStringLiteral("ch%1").arg(m_channels->rowCount() + 1), QString(), QString(), QString(), true});
        m_channels->editItem(m_channels->item(m_channels->rowCount() - 1, ChannelExpression));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no cell is current.
        if (m_channels->currentRow() >= 0)
            m_channels->removeRow(m_channels->currentRow());
        // Removing a row emits no itemChanged, so the check is run by hand; a later channel may
        // have used the removed one.
        check();
    });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("channel_status"));
    m_status->setWordWrap(true);
    // Room for a message, the expression and the mark under it, whichever is shown: the
    // dialog does not move under the pointer as the message changes.
    QFont mono = m_status->font();
    mono.setFamily(QStringLiteral("monospace"));
    // Three lines of the taller font and 4 pixels to spare: line spacings of 16 and 18 give 3 * 18
    // + 4 = 58.
    m_status->setMinimumHeight(3 * std::max(QFontMetrics(mono).lineSpacing(), m_status->fontMetrics().lineSpacing()) + 4);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Checked again on OK, because a row just added has not gone through check() until one of
        // its cells changes.
        check();
        if (m_problem.isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Checked as typed: every change of a cell.
    connect(m_fields, &QTableWidget::itemChanged, this, &ChannelEditor::check);
    connect(m_channels, &QTableWidget::itemChanged, this, &ChannelEditor::check);
    resize(760, 520);
    // The tables were filled before the signals were connected, as check() needs m_status and
    // m_ok; the first verdict is therefore made here.
    check();
}

void ChannelEditor::addChannel(const ChannelSet::Channel &channel)
{
    // Each setItem would otherwise emit itemChanged and run check() on a row still being filled,
    // where build() would dereference the missing item of the ChannelShown column.
    const QSignalBlocker quiet(m_channels);
    const int r = m_channels->rowCount();
    m_channels->insertRow(r);
    m_channels->setItem(r, ChannelName, cell(channel.name));
    m_channels->setItem(r, ChannelExpression, cell(channel.expression));
    m_channels->setItem(r, ChannelUnit, cell(channel.unit));
    m_channels->setItem(r, ChannelColor, cell(channel.color));
    auto *shown = cell(QString(), false);
    shown->setFlags(shown->flags() | Qt::ItemIsUserCheckable);
    shown->setCheckState(channel.shown ? Qt::Checked : Qt::Unchecked);
    m_channels->setItem(r, ChannelShown, shown);
}

// Reads both tables into a set and stops at the first problem. out is written only on success.
// error must not be null; badRow and position may be, and are set only when a channel row can be
// blamed.
bool ChannelEditor::build(ChannelSet &out, QString *error, int *badRow, int *position) const
{
    ChannelSet set(m_layout);
    auto text = [](const QTableWidget *t, int r, int c) { return t->item(r, c) ? t->item(r, c)->text().trimmed() : QString(); };
    for (int r = 0; r < m_fields->rowCount(); ++r) {
        const QString name = text(m_fields, r, FieldName);
        // An empty cell keeps these defaults, which leave the raw value as it is.
        double scale = 1, offset = 0;
        const QString scaleText = text(m_fields, r, FieldScale), offsetText = text(m_fields, r, FieldOffset);
        if ((!scaleText.isEmpty() && !strictnumber::decimal(scaleText, &scale)) || (!offsetText.isEmpty() && !strictnumber::decimal(offsetText, &offset))) {
            *error = tr("%1：比例和偏移须为有限的数").arg(name);
            return false;
        }
        if (!set.setCalibration(name, scale, offset, error) || !set.setUnit(name, text(m_fields, r, FieldUnit), error)
            || !set.setLabel(name, text(m_fields, r, FieldLabel), error))
            return false;
    }
    // The channels are collected first and set together, since an expression may refer to the
    // channels above it.
    QList<ChannelSet::Channel> channels;
    for (int r = 0; r < m_channels->rowCount(); ++r) {
        const QString color = text(m_channels, r, ChannelColor);
        if (!color.isEmpty() && !QColor::isValidColorName(color)) {
            *error = tr("%1：颜色 %2 无效（例如 #FF8C00）").arg(text(m_channels, r, ChannelName), color);
            return false;
        }
        // The order here is that of ChannelSet::Channel, with the unit before the expression,
        // unlike the table's columns. Both are strings, so a swap would compile unnoticed.
        channels.append({text(m_channels, r, ChannelName), text(m_channels, r, ChannelUnit), text(m_channels, r, ChannelExpression),
                         color, m_channels->item(r, ChannelShown)->checkState() == Qt::Checked});
    }
    if (!set.setChannels(channels, error)) {
        // Where: the row named first in the message, and the place in its expression.
        for (int r = 0; r < channels.size(); ++r) {
            // The colon is part of the match, so that a message about ch10 is not taken for one
            // about ch1.
            if (error->startsWith(channels[r].name + u':')) {
                if (badRow)
                    *badRow = r;
                // The place is found by checking the expression against only the channels above
                // it. For row 2, rows 0 and 1 are set first, then the expression of row 2 is
                // checked and position receives the place.
                ChannelSet before = set;
                if (position) {
                    QString unused;
                    before.setChannels(channels.mid(0, r), &unused);
                    before.checkExpression(channels[r].expression, r, position);
                }
                break;
            }
        }
        return false;
    }
    out = set;
    return true;
}

void ChannelEditor::check()
{
    ChannelSet set;
    int row = -1, position = -1;
    m_problem.clear();
    if (!build(set, &m_problem, &row, &position) && m_problem.isEmpty())
        m_problem = QStringLiteral("?");
    // setBackground emits itemChanged, which is connected to this very method; unblocked, it would
    // call itself without end.
    const QSignalBlocker quiet(m_channels);
    for (int r = 0; r < m_channels->rowCount(); ++r) {
        if (QTableWidgetItem *item = m_channels->item(r, ChannelExpression))
            item->setBackground(r == row ? QColor("#FFCDD2") : QBrush());
    }
    if (m_problem.isEmpty()) {
        m_status->setStyleSheet(QStringLiteral("color: #2E7D32;"));
        m_status->setText(tr("✓ 通道设置有效"));
    } else {
        QString where;
        if (row >= 0 && position >= 0) {
            // The mark goes on a line of its own under the expression: position 4 puts four spaces
            // before the caret, which then stands under the fifth character. This lines up only in
            // the monospace font set below.
            const QString expression = m_channels->item(row, ChannelExpression)->text();
            where = QStringLiteral("\n%1\n%2^").arg(expression, QString(position, u' '));
        }
        m_status->setStyleSheet(QStringLiteral("color: #C62828; font-family: monospace;"));
        m_status->setText(QStringLiteral("✗ ") + m_problem + where);
    }
    m_ok->setEnabled(m_problem.isEmpty());
}

// The outcome of build() is not passed on: cells that do not form a valid set give a
// default-constructed ChannelSet. Call it after the dialog was accepted, when check() has just
// passed.
ChannelSet ChannelEditor::result() const
{
    ChannelSet set;
    QString error;
    build(set, &error);
    return set;
}
