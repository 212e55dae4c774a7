#pragma once

#include <QString>

class QSerialPort;

// How a port's failures read to the user, in the window and on the command line alike.
namespace portfailure {

// The device's name (long ones elided) and the system's text and, where the cause is a
// known case (no access right, a port in use), one line on what to do about it.
QString text(const QString &device, const QString &message);

// The text of a port that failed while open: a device that went away reads as what it
// is (the system only says "Inappropriate ioctl for device" or "Input/output error"),
// followed by the system's own text.
QString whileOpen(const QSerialPort &port);

// text cut to about max characters, the middle replaced by an ellipsis, so that a name
// of any length keeps a label or a message box within the screen.
QString elided(const QString &text, int max = 160);

} // namespace portfailure
