#include "simulator/gpssimulatorthread.h"

#include "simulator/nmea.h"
#include "acquisition/portlink.h"

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto tickPeriod = 100ms;

double wallClockSeconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

} // namespace

GPSSimulatorThread::GPSSimulatorThread(QString port, int baudrate, QObject *parent)
    : SerialWorker(std::move(port), baudrate, parent)
{
}

GPSSimulatorThread::~GPSSimulatorThread()
{
    stop();
    wait();
}

void GPSSimulatorThread::run()
{
    PortLink link(port(), baudrate());

    // Writes all of bytes, in slices; false on failure, true also when a stop cut it short.
    QString failure;
    auto writeAll = [&](const QByteArray &bytes) {
        if (!link.write(bytes)) {
            failure = link.failure();
            return false;
        }
        while (link.bytesToWrite() > 0 && running()) {
            if (link.waitForWritten(slice_ms) != PortLink::Wait::Failed)
                continue;
            failure = link.failure();
            return false;
        }
        return true;
    };

    if (!open(link)) {
        failure = link.failure();
    } else {
        double latitude = initial_latitude;
        double longitude = initial_longitude;
        double altitude = initial_altitude;
        // Ticks start on a 100 ms grid of the monotonic clock, so the waking latency of
        // each sleep does not add up; a tick that overran is followed by the next at
        // once and the grid starts again from there (lost time is not made up).
        auto tickStart = std::chrono::steady_clock::now();
        while (running()) {
            const double instant = wallClockSeconds();
            latitude += latitude_step;
            longitude += longitude_step;
            altitude += altitude_step;
            const nmea::Sentences s = nmea::build_sentences(latitude, longitude, altitude, instant);
            if (!writeAll(s.gga) || !writeAll(s.rmc))
                break;
            auto next = tickStart + tickPeriod;
            if (std::chrono::steady_clock::now() >= next)
                next = std::chrono::steady_clock::now();
            while (running()) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= next)
                    break;
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(next - now, std::chrono::milliseconds(slice_ms)));
            }
            tickStart = next;
        }
        // Drop what a stalled line still holds, so closing does not wait for it to drain.
        link.dropOutput();
        link.close();
    }
    finish(failure);
}
