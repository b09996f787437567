#pragma once

#include <QString>

// What a serial device node is, as sysfs and udev describe it: its kernel
// driver and, behind a USB adapter, the adapter's maker, model and its stable
// /dev/serial/by-id name. Read from files only (no libudev), so that a test
// can point the roots at a tree of its own.
namespace Kvt3PortInfo {

struct Roots
{
    QString sys = QStringLiteral("/sys");
    QString udevData = QStringLiteral("/run/udev/data");
    QString byId = QStringLiteral("/dev/serial/by-id");
};

struct DeviceInfo
{
    QString driver; // e.g. ftdi_sio, cp210x, ch341, cdc_acm; empty for a pty
    bool usb = false;
    QString maker; // udev's database name first, else the adapter's own words
    QString model;
    QString usbId; // vendor:product, e.g. 0403:6001
    QString byId; // /dev/serial/by-id/usb-..., when udev made one
    QString latencyTimerFile; // ftdi_sio only: the sysfs latency_timer
};

// `device` is a resolved character device node.
DeviceInfo describe(const QString &device, const Roots &roots = {});

// The FTDI latency timer in ms as sysfs gives it now, or -1.
int latencyTimerMs(const DeviceInfo &info);

// "COM3 is /dev/pts/4 through the link ...: present" and the like, for the COM
// list, in the user's language.
QString portSummary(int comNumber, const Roots &roots = {});

} // namespace Kvt3PortInfo
