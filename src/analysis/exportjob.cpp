#include "exportjob.h"

#include "csvwriter.h"
#include "safesave.h"

ExportJob::ExportJob(qint64 total, Work work, QObject *parent)
    : QObject(parent), m_total(std::max<qint64>(0, total))
{
    m_thread = std::thread([this, work = std::move(work)] {
        QString error;
        const bool ok = work(*this, &error);
        const bool cancelled = !ok && m_cancel.load();
        m_handoff.post([this, ok, cancelled, error] { emit finished(ok, cancelled, error); });
    });
}

ExportJob::~ExportJob()
{
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

ExportJob::Work ExportJob::csvRange(RecordTable table, qsizetype first, qsizetype last, QByteArray path, QString source)
{
    return [table = std::move(table), first, last, path = std::move(path), source = std::move(source)](ExportJob &job, QString *error) {
        return safesave::saveWith(path, [&](QIODevice &out, QString *e) {
            const bool written = csv::writeRange(table, first, last - first + 1, out, e, [&job](qsizetype done) {
                job.setDone(done);
                return !job.isCancelled();
            });
            if (!written)
                return false;
            if (job.isCancelled()) {
                *e = QStringLiteral("已取消");
                return false;
            }
            // A file another program cut meanwhile would be written with zeros for what
            // it lost: that is a failed export, and the old file at path stays.
            if (table.file() && table.file()->shrank()) {
                *e = QStringLiteral("数据文件在导出期间被其他程序截断：%1").arg(source);
                return false;
            }
            return true;
        }, error);
    };
}
