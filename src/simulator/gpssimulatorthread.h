#pragma once

#include "acquisition/serialworker.h"

// Plays a moving GPS receiver on a serial port: ticks on a 100 ms grid of the
// monotonic clock (a tick that overran is followed by the next at once, lost time is
// not made up), each advancing the fix and writing one GGA and one RMC sentence,
// each waited for until the port has taken it. Waits are sliced, so a stop is prompt
// even while a write waits on a stalled line. Each run starts from the initial fix.
class GPSSimulatorThread : public SerialWorker
{
    Q_OBJECT

public:
    static constexpr double initial_latitude = 39.9042;
    static constexpr double initial_longitude = 116.3972;
    static constexpr double initial_altitude = 43.0;
    static constexpr double latitude_step = 0.00001;
    static constexpr double longitude_step = 0.00001;
    static constexpr double altitude_step = 0.05;

    GPSSimulatorThread(QString port, int baudrate, QObject *parent = nullptr);
    ~GPSSimulatorThread() override;

protected:
    void run() override;
};
