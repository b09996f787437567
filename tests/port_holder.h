#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// Another program holding a serial device, for tests of a port in use: the
// test binary runs itself again with "--hold HOW DEVICE" and calls holdPort()
// from its main().
//
// HOW is port-object (this program's serial-port object on COM3), qt-terminal
// (QSerialPort on the device), flock (an exclusive flock, as picocom and
// pyserial take) or exclusive (the terminal's exclusive mode, TIOCEXCL).

// Holds `device` until stdin closes; prints "holding" once it does. The exit
// code is 1 if it could not.
int holdPort(const QString &how, const QString &device);

// Starts the holder and waits until it holds the device; null if it cannot.
std::unique_ptr<QProcess> startHolder(const QString &how, const QString &device);
