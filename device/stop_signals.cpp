/*
 * Turns Unix signals into a Qt signal through a self-pipe. The handler writes the signal number as
 * one byte to a socket pair, and a QSocketNotifier on the read end emits received() from the event
 * loop. The pair is file-global, so only the object that creates it installs handlers and a
 * notifier.
 */
#include "stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

// Only async-signal-safe calls in here: hand the number to the event loop.
void onSignal(int signalNumber)
{
    // errno is saved so that the interrupted code sees its own value afterwards.
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &number, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
    , m_handled(signalNumbers)
{
    if (pipeFds[0] >= 0
        || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep a write to an output file whole.
    action.sa_flags = SA_RESTART;
    for (const int number : std::as_const(m_handled))
        ::sigaction(number, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    for (const int number : std::as_const(m_handled))
        ::signal(number, SIG_DFL);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Reset so that a later StopSignals can create a new pair.
    pipeFds[0] = pipeFds[1] = -1;
}

void StopSignals::onReadable()
{
    unsigned char number = 0;
    // Reads until the non-blocking socket is empty, so several queued signals each emit once.
    while (::read(pipeFds[0], &number, 1) == 1)
        emit received(number);
}
