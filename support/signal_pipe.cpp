/*
 * Turns POSIX signals into a Qt signal through a self-pipe. The handler writes each signal number
 * as one byte to a non-blocking pipe, and a socket notifier on the read end wakes the event loop.
 * onReadable then emits received once for each byte. The pipe's ends sit in file-scope state
 * shared with the handler, so catchSignals refuses a second set while the pipe is open. The
 * destructor gives the caught signals their default action and closes both ends.
 */
#include "signal_pipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

// Only async-signal-safe calls in here: hand the number to the event loop.
void onSignal(int signalNumber)
{
    // errno is saved and put back so the interrupted code does not see it changed by the write.
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &number, 1);
    errno = saved;
}

bool ignoredAtStart(int signalNumber)
{
    struct sigaction old
    {
    };
    ::sigaction(signalNumber, nullptr, &old);
    return old.sa_handler == SIG_IGN;
}

} // namespace

SignalPipe::SignalPipe(QObject *parent)
    : QObject(parent)
{ }

SignalPipe::~SignalPipe()
{
    if (!m_notifier)
        return;
    for (const int number : std::as_const(m_caught))
        ::signal(number, SIG_DFL);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

bool SignalPipe::catchSignals(std::initializer_list<int> signalNumbers,
                              std::initializer_list<int> unlessIgnored, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (pipeFds[0] >= 0)
        return fail(QStringLiteral("the signals are caught already"));
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return fail(QStringLiteral("pipe2: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::onReadable);

    m_caught = signalNumbers;
    for (const int number : unlessIgnored) {
        if (!ignoredAtStart(number))
            m_caught << number;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep a write to an output file whole.
    action.sa_flags = SA_RESTART;
    for (const int number : std::as_const(m_caught))
        ::sigaction(number, &action, nullptr);
    return true;
}

void SignalPipe::onReadable()
{
    unsigned char numbers[16];
    ssize_t n = 0;
    // Drains until read returns 0 or fails, as it does on the empty non-blocking pipe, so numbers
    // written together come out in one wake and in their order.
    while ((n = ::read(pipeFds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit received(numbers[i]);
    }
}
