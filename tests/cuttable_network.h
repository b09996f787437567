#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

// The network between kvt3ctl and the broker, as a part the test can cut:
// Debian's socat listening on a loopback port and carrying each connection
// on to the broker's (`socat TCP-LISTEN:...,fork TCP:...`), in a process
// group of its own. cut() stops the whole group (SIGSTOP), so that nothing
// passes in either direction while every connection stays open, as when a
// cable is pulled: neither end hears of it until its keep-alive gives up.
// mend() lets it go on (SIGCONT); the connections whose ends gave up close.
class CuttableNetwork
{
public:
    static constexpr int CeilingMs = 60'000;

    CuttableNetwork() = default;
    CuttableNetwork(const CuttableNetwork &) = delete;
    CuttableNetwork &operator=(const CuttableNetwork &) = delete;
    ~CuttableNetwork() { stop(); }

    // Waits until socat listens. False with errorString() otherwise.
    bool start(int targetPort);
    void stop();
    int port() const { return m_port; }
    void cut();
    void mend();
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_messages;
    QString m_error;
    int m_port = 0;
    bool m_cut = false;
};

// A loopback TCP port nobody listens on now.
int freeLoopbackPort();
