/*
 * Reads the tty's serial settings and, if ASYNC_LOW_LATENCY is off, writes them back with the flag
 * set. ENOTTY or EINVAL from either ioctl means the driver has no such settings (NotOffered); any
 * other errno means Failed. Either way, the current FTDI latency timer is logged when sysfs has
 * one.
 */
#include "low_latency.h"

#include "port_info.h"
#include "serial_log.h"

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace Kvt3LowLatency {

static QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Outcome request(int fd, const QString &device)
{
    serial_struct settings{};
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        // errno is saved before logging, because the log call may change it.
        const int error = errno;
        qCDebug(lcSerial).noquote() << QStringLiteral("%1: low-latency mode not offered (%2)")
                                           .arg(device, errorText(error));
        return error == ENOTTY || error == EINVAL ? Outcome::NotOffered : Outcome::Failed;
    }
    Outcome outcome = Outcome::Set;
    // A flag that is already on needs no write and still counts as Set.
    if (!(settings.flags & ASYNC_LOW_LATENCY)) {
        settings.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &settings) != 0) {
            const int error = errno;
            outcome = error == ENOTTY || error == EINVAL ? Outcome::NotOffered : Outcome::Failed;
            qCDebug(lcSerial).noquote() << QStringLiteral("%1: low-latency mode refused (%2)")
                                               .arg(device, errorText(error));
        }
    }
    if (outcome == Outcome::Set)
        qCDebug(lcSerial).noquote() << QStringLiteral("%1: low-latency mode on").arg(device);

    // FTDI adapters buffer replies for this long whatever the tty layer does;
    // the driver lowers it with the flag, so log what it is now.
    const Kvt3PortInfo::DeviceInfo info = Kvt3PortInfo::describe(device);
    // Only ftdi_sio devices have a latencyTimerFile; latencyTimerMs() gives -1 if the file cannot
    // be read.
    if (!info.latencyTimerFile.isEmpty())
        qCDebug(lcSerial).noquote() << QStringLiteral("%1: latency_timer %2 ms (%3)")
                                           .arg(device)
                                           .arg(Kvt3PortInfo::latencyTimerMs(info))
                                           .arg(info.latencyTimerFile);
    return outcome;
}

} // namespace Kvt3LowLatency
