#include "kvt3_unit.h"

#include "comm_port_driver.h"
#include "commands.h"
#include "exchange.h"
#include "rate_codes.h"
#include "serial_log.h"

using namespace Kvt3Commands;

namespace {

UnitError logged(const QByteArray &command, UnitError error)
{
    if (error != UnitError::None)
        qCDebug(lcSerial).noquote() << command << "failed:" << unitErrorText(error);
    return error;
}

} // namespace

UnitError Kvt3Unit::query(const char *command, int n, std::chrono::milliseconds timeout,
                          QByteArray &payload)
{
    if (!m_port)
        return logged(command, UnitError::NotOpen);
    UnitError why = UnitError::None;
    Kvt3Exchange::QueryDevice(*m_port, command, payload, n, timeout, &why);
    return logged(command, why);
}

UnitError Kvt3Unit::command(const QByteArray &command, std::chrono::milliseconds timeout)
{
    if (!m_port)
        return logged(command, UnitError::NotOpen);
    UnitError why = UnitError::None;
    Kvt3Exchange::CommandDevice(*m_port, command, Ok, timeout, &why);
    return logged(command, why);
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
    return ShiftOn;
}

Kvt3Unit::Check Kvt3Unit::checkConnection()
{
    Check check;
    if (m_port)
        m_port->FlushBuffers(true, true);

    auto fail = [&check](int step, UnitError error) {
        check.failedStep = step;
        check.error = error;
        return check;
    };
    if (const UnitError error = command(Probe, DefaultTimeout); error != UnitError::None)
        return fail(1, error);
    QByteArray identity;
    if (const UnitError error = query(Identity, IdentityLength, DefaultTimeout, identity);
        error != UnitError::None)
        return fail(2, error);
    if (identity != ExpectedIdentity)
        return fail(3, logged(Identity, UnitError::UnexpectedReply));
    if (const UnitError error = query(Version, VersionLength, DefaultTimeout, check.version);
        error != UnitError::None)
        return fail(4, error);
    return check;
}

UnitResult<int> Kvt3Unit::readRate()
{
    UnitResult<int> result;
    QByteArray reply;
    result.error = query(ReadRate, RateReplyLength, RateReadTimeout, reply);
    if (!result.ok())
        return result;
    // The first character is not examined; the second is the rate code.
    const std::optional<int> index = Kvt3Rates::indexForCode(reply.at(1));
    if (!index) {
        result.error = logged(ReadRate, UnitError::UnexpectedReply);
        return result;
    }
    result.value = *index;
    return result;
}

UnitError Kvt3Unit::writeRate(int index)
{
    const std::optional<char> code = Kvt3Rates::codeForIndex(index);
    QByteArray text(1, SetRatePrefix);
    if (!code)
        return logged(text, UnitError::BadRequest);
    text.append(*code);
    return command(text, DefaultTimeout);
}

UnitResult<QByteArray> Kvt3Unit::read(Reading reading)
{
    UnitResult<QByteArray> result;
    result.error = query(commandFor(reading), ValueLength, DefaultTimeout, result.value);
    if (!result.ok())
        result.value.clear();
    return result;
}

UnitError Kvt3Unit::send(Command which)
{
    return command(commandFor(which), DefaultTimeout);
}
