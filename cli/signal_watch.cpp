/*
 * Turns SIGINT and SIGTERM into a Qt signal through a self-pipe: the handler writes the signal's
 * number as one byte to a non-blocking pipe, and a QSocketNotifier on the read end calls
 * onReadable(), which emits stopRequested().
 */
#include "signal_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};

void onSignal(int signo)
{
    // errno is restored so the interrupted code sees its own value; with the write end
    // non-blocking, a full pipe drops the byte.
    const int savedErrno = errno;
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalWatch::SignalWatch(QObject *parent)
    : QObject(parent)
{
    // One pipe is made for all instances; if it cannot be made, no handler is installed and
    // isValid() stays false.
    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep a write to the output file whole.
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM})
        ::sigaction(signo, &action, nullptr);
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatch::onReadable);
}

SignalWatch::~SignalWatch()
{
    for (int signo : {SIGINT, SIGTERM})
        ::signal(signo, SIG_DFL);
}

void SignalWatch::onReadable()
{
    char signos[16];
    // Up to 16 pending numbers are read and only the last is reported, so a burst of signals gives
    // one stopRequested().
    const ssize_t n = ::read(s_pipe[0], signos, sizeof signos);
    if (n > 0)
        emit stopRequested(signos[n - 1]);
}
