/*
 * Turns POSIX signals into the Qt received() signal through a pipe. The handler writes each signal
 * number as one byte to the non-blocking write end. A QSocketNotifier on the read end wakes the
 * event loop, which emits one received() per byte. The pipe is file-level so the handler can reach
 * it.
 */
#include "sim_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    const int savedErrno = errno;
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

SimSignals::SimSignals(QObject *parent)
    : QObject(parent)
{ }

bool SimSignals::catchSignals(QString *error)
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = QStringLiteral("pipe2: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        struct sigaction old
        {
        };
        sigaction(signo, nullptr, &old);
        if ((signo == SIGINT || signo == SIGHUP) && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signo, &action, nullptr);
    }
    // With SIGPIPE ignored, writing to a closed peer returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimSignals::onReadable);
    return true;
}

void SimSignals::onReadable()
{
    char signos[16];
    // Reads at most 16 pending bytes per wake-up. Any left over keep the read end readable and
    // fire the notifier again.
    const ssize_t n = read(signalPipe[0], signos, sizeof signos);
    for (ssize_t i = 0; i < n; ++i)
        emit received(signos[i]);
}
