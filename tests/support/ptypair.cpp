/*
 * Plays a serial device for tests in two ways. PtyPair holds both ends of a pseudo-terminal in the
 * test's own process, and once its master is closed it stays closed. UnpluggablePort leaves the
 * pair to a socat process, so plugIn and unplug can alternate while the port's path stays the
 * same.
 */
#include "ptypair.h"
#include <QThread>
#include <QProcess>
#include <QFile>

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return;
    // Programs the test starts must not hold the pair open: closing the master is then
    // what an unplugged device looks like to them too.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // The slave cannot be opened until access to it is granted and it is unlocked. On failure the
    // master is closed, which makes isValid() false.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        closeMaster();
        return;
    }
    m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
    m_slaveKeeper = ::open(ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw on the slave side, so records pass through unchanged.
    termios tio{};
    // Without raw mode the terminal would echo the device's bytes back and translate line ends or
    // act on control characters inside binary records.
    if (m_slaveKeeper >= 0 && tcgetattr(m_slaveKeeper, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slaveKeeper, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so done advances by what was taken and the loop
        // sends the rest.
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray PtyPair::read(int timeoutMs)
{
    QByteArray out;
    pollfd p{m_master, POLLIN, 0};
    // Timeout, poll error and a hangup without data all give an empty result.
    if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN))
        return out;
    char buf[65536];
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0)
        out.append(buf, n);
    return out;
}

QByteArray PtyPair::readAtLeast(qsizetype n, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Each read gets only the time that is left: after 300 of 1000 ms, 700. The floor of 1 matters
    // because a negative timeout would make poll wait without limit. The result can be longer than
    // n, as a read takes whatever is there.
    while (out.size() < n && timer.elapsed() < timeoutMs)
        out += read(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
    return out;
}

void PtyPair::closeMaster()
{
    // Resetting the descriptor lets a test close the master itself and the destructor call this
    // again without closing a reused number.
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void PtyPair::fillTowardsMaster()
{
    // A blocking write would hang here once the buffer is full. The flag belongs to this open of
    // the slave, so a port opened separately by path keeps its own mode, and the old flags are put
    // back afterwards.
    const int flags = fcntl(m_slaveKeeper, F_GETFL);
    fcntl(m_slaveKeeper, F_SETFL, flags | O_NONBLOCK);
    const QByteArray chunk(1024, 'x');
    while (::write(m_slaveKeeper, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    fcntl(m_slaveKeeper, F_SETFL, flags);
}

UnpluggablePort::UnpluggablePort(const QString &dir)
    : m_dir(dir), m_socat(new QProcess)
{
}

UnpluggablePort::~UnpluggablePort()
{
    unplug();
    delete m_socat;
}

QString UnpluggablePort::port() const
{
    return m_dir + QStringLiteral("/b");
}

bool UnpluggablePort::plugIn()
{
    const QString a = m_dir + QStringLiteral("/a"), b = port();
    // Names left from an earlier pair could end the wait below before socat has made the new ones.
    QFile::remove(a);
    QFile::remove(b);
    m_socat->start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
    if (!m_socat->waitForStarted())
        return false;
    QElapsedTimer waited;
    waited.start();
    // A started process has not necessarily made its links yet, so both are polled for every 20
    // ms, up to 5 seconds.
    while (!(QFile::exists(a) && QFile::exists(b)) && waited.elapsed() < 5000)
        QThread::msleep(20);
    return QFile::exists(a) && QFile::exists(b);
}

void UnpluggablePort::unplug()
{
    if (m_socat->state() == QProcess::NotRunning)
        return;
    m_socat->terminate();
    m_socat->waitForFinished(5000);
}

bool UnpluggablePort::write(const QByteArray &bytes)
{
    // Opened anew for each write, so the bytes go to the pair that is plugged in now.
    QFile device(m_dir + QStringLiteral("/a"));
    return device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && device.write(bytes) == bytes.size();
}
