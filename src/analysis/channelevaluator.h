#pragma once

// Inside the analysis layer only: how a channel set is evaluated over records.

#include "analysis/channelset.h"

#include <QHash>

#include <muParser.h>
#include <omp.h>

#include <memory>
#include <vector>

// Evaluates a channel set over blocks of records: each field's calibrated values and
// each channel's, as columns of doubles. muparser's bulk mode runs an expression over a
// whole block at once, its variables being the columns.
class ChannelEvaluator
{
public:
    static constexpr int BLOCK = 8192;

    // Which fields are read: all, or those the expressions name (and, with Calibrated,
    // those calibrated).
    enum class Read { All, Named, NamedAndCalibrated };
    explicit ChannelEvaluator(const ChannelSet &set, Read read = Read::All)
        : m_set(set), m_columns(set.fields().size() + set.channels().size(), std::vector<double>(BLOCK)),
          m_read(set.fields().size(), read == Read::All)
    {
        for (int f = 0; f < set.fields().size(); ++f) {
            if (read == Read::NamedAndCalibrated && !set.fields()[f].isIdentity())
                m_read[f] = true;
        }
        // muparser's bulk evaluation would fork threads for each block: far more costly
        // than the block; the work is split over threads a range at a time instead.
        omp_set_num_threads(1);
        const int fields = int(set.fields().size());
        // Each expression is given the names it holds only: a set's cost stays linear.
        QHash<QString, int> columns;
        for (int f = 0; f < fields; ++f)
            columns.insert(set.fields()[f].name, f);
        for (qsizetype c = 0; c < set.channels().size(); ++c) {
            auto parser = std::make_unique<mu::Parser>();
            // Evaluated as written: muparser's optimizer rewrites (a-b)*c as a*c-b*c, which
            // overflows (inf-inf) and rounds differently where the written form does not.
            parser->EnableOptimizer(false);
            for (const QString &name : ChannelSet::namesIn(set.channels()[c].expression)) {
                const int column = columns.value(name, -1);
                if (column < 0)
                    continue;
                parser->DefineVar(name.toStdString(), m_columns[size_t(column)].data());
                if (column < fields)
                    m_read[size_t(column)] = true;
            }
            parser->SetExpr(set.channels()[c].expression.toStdString());
            m_parsers.push_back(std::move(parser));
            columns.insert(set.channels()[c].name, fields + int(c));
        }
    }

    // Records [first, first + n) of table, n at most BLOCK.
    void run(const RecordTable &table, qsizetype first, int n)
    {
        const QList<ChannelSet::Field> &fields = m_set.fields();
        for (int f = 0; f < fields.size(); ++f) {
            if (!m_read[f])
                continue;
            double *out = m_columns[f].data();
            const double scale = fields[f].scale, offset = fields[f].offset;
            if (fields[f].isIdentity() || !gps::isCoordinate(fields[f].name))
                table.forEachNumber(f, first, n, [&](qsizetype i, double v) { out[i] = v * scale + offset; });
            else // as the applied records hold it: see ChannelSet::appliedLayout
                table.forEachNumber(f, first, n, [&](qsizetype i, double v) { out[i] = double(float(v * scale + offset)); });
        }
        for (size_t c = 0; c < m_parsers.size(); ++c)
            m_parsers[c]->Eval(m_columns[fields.size() + c].data(), n);
    }
    const double *column(int i) const { return m_columns[i].data(); }

private:
    const ChannelSet &m_set;
    std::vector<std::vector<double>> m_columns;
    std::vector<std::unique_ptr<mu::Parser>> m_parsers;
    std::vector<bool> m_read; // the fields read
};
