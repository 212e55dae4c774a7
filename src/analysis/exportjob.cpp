#include "analysis/exportjob.h"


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
    exportpath::Options options;
    options.first = first;
    options.last = last;
    options.source = std::move(source);
    return records(std::move(table), exportpath::Format::Csv, std::move(options), std::move(path));
}

ExportJob::Work ExportJob::records(RecordTable table, exportpath::Format format, exportpath::Options options, QByteArray path)
{
    return [table = std::move(table), format, options = std::move(options), path = std::move(path)](ExportJob &job, QString *error) {
        // A file another program cut meanwhile would be written with zeros for what it
        // lost: that is a failed export, and the old file at path stays. Asked last,
        // before the file takes its name.
        auto going = [&](qsizetype done) {
            job.setDone(done);
            if (job.isCancelled())
                return false;
            return !(done > options.last - options.first && table.file() && table.file()->shrank());
        };
        QString why;
        const bool ok = exportpath::write(table, format, options, path, &why, nullptr, going);
        if (ok)
            return true;
        if (job.isCancelled())
            *error = tr("已取消");
        else if (table.file() && table.file()->shrank())
            *error = tr("数据文件在导出期间被其他程序截断：%1").arg(options.source);
        else
            *error = why;
        return false;
    };
}

// Its meta-object with it, not among the library's others: a program that uses Dataset
// alone (datatool) links none of the formats' writers.
#include "moc_exportjob.cpp"
