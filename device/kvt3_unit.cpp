/*
 * Turns the unit's readings, commands, rate and four-step connection check into request lists for
 * a Kvt3Line, and turns the replies back into results. Blocking calls go through the line's
 * exchange(). requestCheck() and requestTick() submit the same lists and return a ticket, and
 * checkFrom() and tickFrom() read the replies the line later reports for that ticket. The line
 * stops a list at its first failed reply, so both readers map the position of the failing reply to
 * a step or a reading.
 */
#include "kvt3_unit.h"

#include "comm_port_driver.h"
#include "commands.h"
#include "protocol.h"
#include "rate_codes.h"
#include "serial_log.h"
#include "wording.h"

using namespace Kvt3Commands;

namespace {

using Request = Kvt3Line::Request;
using Reply = Kvt3Line::Reply;

// Logs a failure with its command to the serial log and hands the error back unchanged, so a
// caller can return it in one expression; None is not logged.
UnitError logged(const QByteArray &command, UnitError error)
{
    if (error != UnitError::None)
        qCDebug(lcSerial).noquote() << command << "failed:" << unitErrorText(error);
    return error;
}

// A query takes any payload of n characters, since its expected text is empty.
Request query(const char *command, int n, std::chrono::milliseconds timeout = DefaultTimeout)
{
    return {command, n, {}, timeout};
}

// A command's payload must equal the acknowledgement exactly; sizeof(Ok) - 1 is the literal's
// length without its terminating null.
Request command(const QByteArray &command)
{
    return {command, int(sizeof(Ok) - 1), Ok, DefaultTimeout};
}

// The identity is a query whose payload must be the model's name: a whole
// reply that is not fails as unexpected, which only that can (step 3).
const QList<Request> &checkRequests()
{
    // Built once. Its order (probe, identity, version) is what checkFrom() relies on when it turns
    // a reply's position into a step number.
    static const QList<Request> requests{
        command(Probe),
        {Identity, IdentityLength, ExpectedIdentity, DefaultTimeout},
        query(Version, VersionLength),
    };
    return requests;
}

// tickFrom() takes the reply at position i as the reading TickOrder[i], so this order must match
// tickRequests().
constexpr Kvt3Unit::Reading TickOrder[]
    = {Kvt3Unit::Reading::Value, Kvt3Unit::Reading::PeakMax, Kvt3Unit::Reading::PeakMin};

// Without peaks only the Value query is sent; with peaks all three are sent, in TickOrder.
QList<Request> tickRequests(bool peaks)
{
    QList<Request> requests;
    for (const Kvt3Unit::Reading reading : TickOrder) {
        requests.append(query(Kvt3Unit::commandFor(reading), ValueLength));
        if (!peaks)
            break;
    }
    return requests;
}

// A failed reply keeps its raw bytes for the log but carries no payload or text.
Kvt3Unit::Value valueFrom(const Reply &reply)
{
    if (!reply.ok())
        return {reply.error, reply.raw, {}, {}};
    return {reply.error, reply.raw, reply.payload, Kvt3Protocol::replyToText(reply.payload)};
}

} // namespace

QStringList Kvt3Unit::Tick::texts() const
{
    QStringList texts;
    for (const Value &value : values)
        texts.append(value.text);
    return texts;
}

// Worded in the user's language. A failedStep outside 1-4, including 0 for a passing check, gives
// "unknown step".
QString Kvt3Unit::Check::failedStepText() const
{
    const auto worded = [](const char *source) {
        return Kvt3Wording::text("Kvt3Unit", source, Kvt3Wording::Language::User);
    };
    switch (failedStep) {
    case 1:
        return worded(
                   QT_TRANSLATE_NOOP("Kvt3Unit", "step 1, presence probe: \"%1\" expects \"%2\""))
            .arg(QLatin1String(Probe), QLatin1String(Ok));
    case 2:
        return worded(QT_TRANSLATE_NOOP("Kvt3Unit",
                                        "step 2, model identity: \"%1\" expects %2 characters"))
            .arg(QLatin1String(Identity))
            .arg(IdentityLength);
    case 3:
        return worded(QT_TRANSLATE_NOOP("Kvt3Unit",
                                        "step 3, identity compared: the unit must say \"%1\""))
            .arg(QLatin1String(ExpectedIdentity));
    case 4:
        return worded(
                   QT_TRANSLATE_NOOP("Kvt3Unit", "step 4, version: \"%1\" expects %2 characters"))
            .arg(QLatin1String(Version))
            .arg(VersionLength);
    }
    return worded(QT_TRANSLATE_NOOP("Kvt3Unit", "unknown step"));
}

const char *Kvt3Unit::commandFor(Reading reading)
{
    switch (reading) {
    case Reading::Value:
        return Measure;
    case Reading::PeakMax:
        return PeakMax;
    case Reading::PeakMin:
        return PeakMin;
    }
    // Reached only for a value that matches none of the enum's names.
    return Measure;
}

const char *Kvt3Unit::commandFor(Command command)
{
    switch (command) {
    case Command::ShiftOn:
        return ShiftOn;
    case Command::ShiftOff:
        return ShiftOff;
    case Command::PeakHoldStart:
        return PeakHoldStart;
    case Command::PeakHoldStop:
        return PeakHoldStop;
    case Command::PeakHoldReset:
        return PeakHoldReset;
    }
    // Reached only for a value that matches none of the enum's names.
    return ShiftOn;
}

QByteArray Kvt3Unit::readRateCommand()
{
    return ReadRate;
}

QByteArray Kvt3Unit::writeRateCommand(int index)
{
    // An index outside 0-10 gives an empty command, which writeRate() takes as a refusal. Index
    // 10, for example, gives the prefix followed by 'A'.
    const std::optional<char> code = Kvt3Rates::codeForIndex(index);
    if (!code)
        return {};
    return QByteArray(1, SetRatePrefix) + *code;
}

QString Kvt3Unit::acknowledgement()
{
    return QLatin1String(Ok);
}

Kvt3Unit::Check Kvt3Unit::checkConnection()
{
    // Without a port there is nothing to flush, and the line then answers NotOpen.
    if (TCommPortDriver *port = m_line->port())
        port->FlushBuffers(true, true);
    return checkFrom(m_line->exchange(checkRequests()));
}

quint64 Kvt3Unit::requestCheck()
{
    return m_line->submit(checkRequests());
}

Kvt3Unit::Check Kvt3Unit::checkFrom(const QList<Kvt3Line::Reply> &replies)
{
    Check check;
    // Reply i failing means step Steps[i]: probe 1, identity 2, version 4. If the identity times
    // out, the reply at i = 1 is NoReply and the check fails at step 2. If it arrives whole but
    // wrong, it is UnexpectedReply and the check fails at step 3.
    for (qsizetype i = 0; i < replies.size(); ++i) {
        if (replies.at(i).ok())
            continue;
        check.error = replies.at(i).error;
        // A whole identity that is not the model's is step 3.
        const bool otherModel = i == 1 && check.error == UnitError::UnexpectedReply;
        constexpr int Steps[] = {1, 2, 4};
        check.failedStep = otherModel ? 3 : Steps[i];
        return check;
    }
    // With no failed reply but fewer replies than requests, the line stopped before sending. With
    // zero replies, for example, the check fails at step 1 with NotOpen.
    if (replies.size() < checkRequests().size()) {
        // Nothing went out (the line was closed first).
        check.failedStep = int(replies.size()) + 1;
        check.error = UnitError::NotOpen;
        return check;
    }
    // All three replies passed, so position 2 holds the version.
    check.version = replies.at(2).payload;
    check.versionText = Kvt3Protocol::replyToText(check.version);
    return check;
}

UnitResult<int> Kvt3Unit::readRate()
{
    UnitResult<int> result;
    // Rate reads wait RateReadTimeout instead of the default.
    const Reply reply
        = m_line->exchange({query(ReadRate, RateReplyLength, RateReadTimeout)}).constFirst();
    result.error = reply.error;
    if (!result.ok())
        return result;
    // The first character is not examined; the second is the rate code.
    const std::optional<int> index = Kvt3Rates::indexForCode(reply.payload.at(1));
    // A code that indexForCode() rejects, such as a lower-case 'a', fails as UnexpectedReply and
    // is logged here.
    if (!index) {
        result.error = logged(ReadRate, UnitError::UnexpectedReply);
        return result;
    }
    result.value = *index;
    return result;
}

UnitError Kvt3Unit::writeRate(int index)
{
    const QByteArray text = writeRateCommand(index);
    // Nothing is sent; the log names only the prefix, since no whole command exists.
    if (text.isEmpty())
        return logged(QByteArray(1, SetRatePrefix), UnitError::BadRequest);
    return m_line->exchange({command(text)}).constFirst().error;
}

Kvt3Unit::Value Kvt3Unit::read(Reading reading)
{
    return valueFrom(m_line->exchange({query(commandFor(reading), ValueLength)}).constFirst());
}

Kvt3Unit::Tick Kvt3Unit::readTick(bool peaks)
{
    return tickFrom(m_line->exchange(tickRequests(peaks)));
}

quint64 Kvt3Unit::requestTick(bool peaks)
{
    return m_line->submit(tickRequests(peaks));
}

Kvt3Unit::Tick Kvt3Unit::tickFrom(const QList<Kvt3Line::Reply> &replies)
{
    Tick tick;
    // The loop reads at most three replies and stops at the first failed one, recording which
    // reading failed; the values gathered before it are kept.
    for (qsizetype i = 0; i < replies.size() && i < qsizetype(std::size(TickOrder)); ++i) {
        const Value value = valueFrom(replies.at(i));
        if (!value.ok()) {
            tick.error = value.error;
            tick.failed = TickOrder[i];
            return tick;
        }
        tick.values.append(value);
    }
    // An empty reply list means nothing went out, so it counts as NotOpen on the Value reading.
    if (tick.values.isEmpty()) {
        tick.error = UnitError::NotOpen;
        tick.failed = Reading::Value;
    }
    return tick;
}

UnitError Kvt3Unit::send(Command which)
{
    return m_line->exchange({command(commandFor(which))}).constFirst().error;
}
