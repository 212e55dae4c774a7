#pragma once

#include "recordtable.h"

#include <QString>
#include <QThread>

#include <atomic>

// Owns the receiving serial port for one reception. The port is created, opened,
// read and closed on this thread only (QSerialPort is not thread-safe); other
// threads only ask it to stop. Every wait is bounded by a short slice, so a stop
// takes effect within about one slice, and an idle line costs no CPU. Each read
// that completes records gives one data_received batch. A failure is reported
// once, with the serial library's own text, and never after a stop was requested.
// One object serves one reception; destroying it stops and waits for the thread.
class SerialReaderThread : public QThread
{
    Q_OBJECT

public:
    SerialReaderThread(QString port, int baudrate, RecordLayout dtype, QObject *parent = nullptr);
    ~SerialReaderThread() override;

    // Marks the worker running before its thread exists, so a stop() that comes
    // before run() begins still ends it.
    void start(Priority priority = InheritPriority);
    // Safe from any thread, any number of times.
    void stop();

    const QString &port() const { return m_port; }
    int baudrate() const { return m_baudrate; }
    const RecordLayout &dtype() const { return m_dtype; }
    bool isRunning() const { return is_running.load(); }

signals:
    void data_received(const RecordBatch &batch);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    const QString m_port;
    const int m_baudrate;
    const RecordLayout m_dtype;
    std::atomic<bool> is_running{false};
};
