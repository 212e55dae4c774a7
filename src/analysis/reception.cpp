#include "analysis/reception.h"

#include "analysis/dataset.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStorageInfo>

#include <chrono>

Reception::Reception(Dataset &data, QObject *parent)
    : QObject(parent), m_data(data)
{
}

Reception::~Reception() = default;

double Reception::monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Reception::start(const QString &port, int baudrate, const RecordLayout &layout, qsizetype newestCapacity)
{
    // The previous worker has ended; replacing the session only frees it.
    m_session = std::make_unique<LiveSession>(port, baudrate, layout, m_captureDir, newestCapacity);
    m_data.beginReception(layout, m_session->capturePath());
    m_rates.start(monotonicSeconds(), 0);
    m_settled = false;
    // The session goes with its connections when the next one replaces it, so a report
    // always belongs to the last reception (which may be stopped already).
    connect(m_session.get(), &LiveSession::failed, this, [this, port](const QString &message) { emit failed(port, message); });
    connect(m_session.get(), &LiveSession::linkLost, this, &Reception::linkLost);
    connect(m_session.get(), &LiveSession::linkRestored, this, &Reception::linkRestored);
    connect(m_session.get(), &LiveSession::note, this, &Reception::note);
    m_session->setReconnect(m_reconnect);
    m_session->start();
    m_running = true;
}

void Reception::stop(QString *error)
{
    if (!m_running)
        return;
    // Every record the worker framed is in the session and the capture file after this.
    m_session->stop();
    m_running = false;
    // The records are the capture file, mapped: not held in memory a second time. A
    // reception that received nothing empties the table too, so that the table, the
    // count and the export all say the same: nothing.
    QString why;
    m_data.endReception(m_session->records(&why), m_session->capturePathBytes());
    m_data.setEndedAt(QDateTime::currentDateTimeUtc());
    if (error)
        *error = why;
}

qsizetype Reception::tick()
{
    // Batches are taken once a tick, however many reads the port makes.
    const qsizetype taken = m_session->takeArrived();
    // The dataset takes in what the capture has written since the last tick, which lags
    // the arrivals by up to one round of writes.
    const RecordTable newest = m_session->newest().view();
    m_data.grow(m_session->history(), newest, m_session->received() - newest.size());
    return taken;
}

QString Reception::diskWarning(double recordsPerSecond) const
{
    if (!m_running || m_session->capturePath().isEmpty() || m_session->captureFailed())
        return {};
    const QStorageInfo disk(QFileInfo(m_session->capturePath()).absolutePath());
    return disk.isValid() ? diskWarning(disk.bytesAvailable(), recordsPerSecond * m_session->layout().size()) : QString();
}

QString Reception::diskWarning(qint64 freeBytes, double bytesPerSecond)
{
    if (bytesPerSecond <= 0 || double(freeBytes) >= 600 * bytesPerSecond)
        return {};
    return tr("⚠ 采集目录剩余空间 %1 MB，按当前速率约 %2 分钟后写满；写满后记录保留在内存中，请及时导出")
        .arg(double(freeBytes) / (1 << 20), 0, 'f', 1)
        .arg(qMax<qint64>(0, qint64(double(freeBytes) / bytesPerSecond / 60)));
}

bool Reception::rates(double *fps, double *pps)
{
    return m_rates.frame(monotonicSeconds(), m_session->received(), fps, pps);
}

qint64 Reception::recordsOnlyInMemory() const
{
    if (!m_session || m_settled)
        return 0;
    // While the capture file takes every record, the few on their way to it are not at risk.
    if (m_running && !m_session->captureFailed() && !m_session->capturePath().isEmpty())
        return 0;
    return std::max<qint64>(0, m_session->received() - m_session->recordsInFile());
}
