#pragma once

#include <QString>

// Asks the tty driver to hand over received bytes at once (ASYNC_LOW_LATENCY)
// instead of in batches. USB-serial adapters honour it; an FTDI adapter then
// also drops its latency timer to 1 ms. A driver that has no such setting
// (a pseudo-terminal) refuses, which is no error. Needs no root.
namespace Kvt3LowLatency {

enum class Outcome {
    Set, // now on (or was already)
    NotOffered, // the driver has no serial settings (ENOTTY, EINVAL)
    Failed, // it has them but would not take the flag
};

// Everything it finds goes to the kvt3.serial log.
Outcome request(int fd, const QString &device);

} // namespace Kvt3LowLatency
