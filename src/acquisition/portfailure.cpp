/*
 * Builds the failure wording for the user from an error's text or code, adding a hint to a port's
 * message only where its text matches a known cause.
 */
#include "acquisition/portfailure.h"

#include "acquisition/portlink.h"

#include <QCoreApplication>
#include <QSerialPort>

#include <cerrno>
#include <cstring>

namespace portfailure {

QString elided(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    // One character goes to the ellipsis and the rest is halved, rounding down: max 160 keeps 79
    // at each end, 159 in all.
    const int keep = (max - 1) / 2;
    return text.left(keep) + QChar(0x2026) + text.right(keep);
}

QString text(const QString &device, const QString &message)
{
    // One arg() call fills both places, so a %1 or %2 inside the device name is not replaced by
    // the message.
    QString out = QStringLiteral("%1: %2").arg(elided(device), elided(message, 400));
    // The cause is known only by its wording, so strerror must give the same text as message, in
    // the same language; the uncut message is compared.
    if (message == QString::fromLocal8Bit(std::strerror(EACCES)))
        out += QCoreApplication::translate("acquisition", "\n提示：当前用户没有访问串口的权限，可能不在 dialout 组中（sudo adduser $USER dialout，然后重新登录）。");
    else if (message == QString::fromLocal8Bit(std::strerror(EBUSY)) || message.contains(QLatin1String("locking the device")))
        out += QCoreApplication::translate("acquisition", "\n提示：另一个程序正在使用该串口，请先关闭它。");
    else if (PortLink::isNetwork(device) && (message.contains(QLatin1String("refused")) || message.contains(QLatin1String("not found"))
                                               || message.contains(QLatin1String("timed out"))))
        out += QCoreApplication::translate("acquisition", "\n提示：请确认网络串口服务器（如 ser2net）正在运行，地址和端口无误，且防火墙允许连接。");
    return out;
}

QString whileOpen(const QSerialPort &port)
{
    // A hang-up shows as any of these, with texts such as "Inappropriate ioctl for device".
    const auto e = port.error();
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError || e == QSerialPort::UnknownError)
        return QCoreApplication::translate("acquisition", "设备已断开或已被关闭（%1）").arg(port.errorString());
    // Other codes, such as PermissionError, do not show a lost device and keep the system's text
    // alone.
    return port.errorString();
}

} // namespace portfailure
