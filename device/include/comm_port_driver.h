#pragma once

#include "port_diagnosis.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <chrono>

// One serial port to a unit (the window's CommPort, kvt3ctl's port): one COM
// port or device, 8N1, no flow control, RTS and DTR raised at open.
//
// A timed read (startRead) first waits a few milliseconds for the port without
// dispatching events (QuickReply, enough for a unit that answers at once);
// after that it ends from the event loop: when enough bytes are queued, when
// the timeout passes or when the port is closed, and readFinished() says so.
// ReadData_inTime is the same read waited for in a nested event loop, so that
// the window stays responsive.
class TCommPortDriver : public QObject
{
    Q_OBJECT
public:
    enum BaudRate { br38400 = 38400, br115200 = 115200 };

    static constexpr int QueueSize = 2048;
    static constexpr std::chrono::milliseconds OutputTimeout{500};
    // How long a read first waits for its reply without dispatching events.
    static constexpr std::chrono::milliseconds QuickReply{5};
    // The quick wait of this port's reads (QuickReply unless set). Zero for a
    // port whose owner serves other ports meanwhile: a quick wait on one
    // would hold up the commands to the others.
    void setQuickWait(std::chrono::milliseconds wait) { m_quickWait = wait; }

    explicit TCommPortDriver(QObject *owner = nullptr);
    ~TCommPortDriver() override;

    // Port number 1-20; refused while the port is open.
    bool SetPort(int portNumber);
    int GetPort() const { return m_portNumber; }
    void SetBaudRate(BaudRate rate);
    // Opens `path` instead of the COM number's device while it is not empty
    // (the command line's --device). It is resolved like a COM link, so only
    // a character device opens. Refused while the port is open.
    bool setDevicePath(const QString &path);

    // Opens and configures the port; true only if it is then open.
    bool Connect();
    // Closes an open port; harmless on a closed one. A pending read returns at once.
    void Disconnect();
    bool Connected() const;

    // Discards everything queued in either direction.
    void FlushBuffers(bool input, bool output);
    // True only if every byte was handed to the line; gives up after
    // OutputTimeout without progress.
    bool SendZString(const QByteArray &text);
    // Reads exactly `count` bytes if they are all queued within `timeout`;
    // returns the number read (0 on timeout or when the port closes meanwhile).
    int ReadData_inTime(char *buffer, int count, std::chrono::milliseconds timeout);

    // The same read without the nested wait: readFinished() follows exactly
    // once, before this returns when the read ends at once; takeRead() then
    // gives the `count` bytes, or nothing. A receiver of readFinished() may
    // purge, send and start the next read from there when the bytes came
    // (the port is then open and not lost), not after a failure, which
    // may be the port being closed or lost.
    void startRead(int count, std::chrono::milliseconds timeout);
    bool isReading() const { return m_reading; }
    QByteArray takeRead();

    // A name that starts each of this port's lines in the kvt3.serial log
    // ("COM3: TX M\x0d"), for a program with several ports; none by default.
    void setLogName(const QString &name) { m_logName = name; }
    const QString &logName() const { return m_logName; }

    // The device node the port resolved to at the last Connect.
    QString devicePath() const { return m_devicePath; }
    // Why the last Connect failed, as logged: the system's words, or the port
    // map's in English.
    QString lastError() const { return m_lastError; }
    // Why the last Connect failed, looked into right after it (reason None
    // after a success); Kvt3PortDiagnosis::explain words it.
    const Kvt3PortDiagnosis::Diagnosis &lastDiagnosis() const { return m_lastDiagnosis; }
    // Bytes that were queued when the last read gave up (0 after a success).
    qint64 lastReadQueued() const { return m_lastReadQueued; }
    // What the kernel holds for the open port that it has not read yet.
    qint64 queuedInSystem() const;
    // True from the moment the device went away until the next Connect.
    bool isLineLost() const { return m_lineLost; }

signals:
    // The device went away (unplugged, far end closed) and the port was closed.
    void lineLost();
    // The read started by startRead has ended.
    void readFinished();

private:
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void dropLine();
    void endWait();
    void onReadDeadline();
    void finishRead();
    bool failConnect(const QString &why);
    QByteArray takeHeldInSystem(qint64 count);

    QSerialPort m_port;
    int m_portNumber = 1;
    QString m_devicePathOverride;
    BaudRate m_baudRate = br115200;
    QString m_devicePath;
    QString m_logName;
    QString m_lastError;
    Kvt3PortDiagnosis::Diagnosis m_lastDiagnosis;
    bool m_lineLost = false;
    qint64 m_lastReadQueued = 0;

    // The read in progress.
    bool m_reading = false;
    int m_readCount = 0;
    QElapsedTimer m_readClock;
    QDeadlineTimer m_readEnd;
    QTimer m_readDeadline;
    bool m_graceUsed = false;
    std::chrono::milliseconds m_quickWait = QuickReply;
    QByteArray m_readBytes;
};
