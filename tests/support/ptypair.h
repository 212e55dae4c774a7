#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair: code under test opens slavePath() as its serial port,
// the test plays the device on the master. Closing the master is what an
// unplugged device looks like to the port.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    const QString &slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master (blocking).
    bool write(const QByteArray &bytes);
    // Reads what the slave side wrote, waiting up to timeoutMs for the first byte.
    QByteArray read(int timeoutMs);
    // Reads until at least n bytes have come or timeoutMs has passed.
    QByteArray readAtLeast(qsizetype n, int timeoutMs);
    void closeMaster();
    // Fills the slave-to-master direction until it takes no more, as a reader that
    // stopped reading leaves it: writes on the slave side then stall.
    void fillTowardsMaster();

private:
    int m_master = -1;
    // Holding the slave open keeps the pair alive between the users' opens.
    int m_slaveKeeper = -1;
    QString m_slavePath;
};

// A device that can be unplugged and plugged back under the same name: a pseudo-terminal
// pair made by socat, dir/a the device's side and dir/b the port a receiver opens.
class UnpluggablePort
{
public:
    explicit UnpluggablePort(const QString &dir);
    ~UnpluggablePort();
    UnpluggablePort(const UnpluggablePort &) = delete;
    UnpluggablePort &operator=(const UnpluggablePort &) = delete;

    QString port() const;
    // Makes the pair and waits for both names; false if socat would not.
    bool plugIn();
    // The pair goes away: the port reads as a device unplugged.
    void unplug();
    // Bytes from the device (blocking).
    bool write(const QByteArray &bytes);

private:
    QString m_dir;
    class QProcess *m_socat;
};
