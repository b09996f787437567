/*
 * Turns each command into a ReplyPlan. A UnitModel computes the payload, then the UnitBehaviour
 * options alter it, add random noise and the terminator, and choose its timing, either one piece
 * or one piece per byte.
 */
#include "reply_shaper.h"

QByteArray ReplyPlan::bytes() const
{
    QByteArray all;
    for (const ReplyPiece &piece : pieces)
        all += piece.bytes;
    return all;
}

ReplyShaper::ReplyShaper(const UnitBehaviour &behaviour)
    : ReplyShaper(behaviour, UnitModel(behaviour.seed))
{ }

ReplyShaper::ReplyShaper(const UnitBehaviour &behaviour, const UnitModel &model)
    : m_behaviour(behaviour)
    , m_model(model)
    , m_random(behaviour.seed)
{
    m_model.setRateCode(behaviour.rateCode);
}

QByteArray ReplyShaper::randomBytes(int count)
{
    // A count of 0 gives an empty array, so no noise is added.
    QByteArray bytes(count, '\0');
    for (char &byte : bytes)
        byte = char(m_random.bounded(256));
    return bytes;
}

ReplyPlan ReplyShaper::handle(const QByteArray &command, std::chrono::milliseconds at)
{
    const UnitBehaviour &b = m_behaviour;
    ReplyPlan plan;
    // Muted exchanges are counted too. Example: with muteAfter 3, commands 1 to 3 are answered and
    // every later one gets an empty plan.
    ++m_exchanges;
    if (b.mute || (b.muteAfter >= 0 && m_exchanges > b.muteAfter))
        return plan;
    if (b.noVersion && command == "V?")
        return plan;

    // A refusing unit does not act on the command either.
    const UnitModel before = m_model;
    QByteArray payload = m_model.reply(command, at);
    if (command == "U?" && b.hasIdentity)
        payload = b.identity;
    if (payload == "OK") {
        if (b.ng) {
            m_model = before;
            payload = "NG";
        } else if (b.lowercaseOk) {
            payload = "ok";
        }
    }

    const bool isValue = command == "M" || command == "PP" || command == "PM";
    if (isValue && b.highBytes)
        payload = payload.left(5) + "\xC3\xBD\xC4"; // ﾃｽﾄ in Shift_JIS
    if (isValue && b.nulInValue)
        payload[4] = '\0';
    if (b.longReplies)
        payload += "XYZ";
    if (b.shortReplies)
        payload.chop(2);
    // The noise goes in at half the payload's length; for 8 bytes it starts at index 4.
    if (b.noiseInside > 0)
        payload.insert(payload.size() / 2, randomBytes(b.noiseInside));

    QByteArray bytes = payload + b.terminator;
    bytes.prepend(randomBytes(b.noiseBefore + (m_lineNoise ? LineNoiseBytes : 0)));
    bytes += randomBytes(b.noiseAfter);

    if (command == "M") {
        ++m_readings;
        if (m_readings == b.vanishMidReply) {
            // The reply stops halfway, e.g. 12 bytes become 6, and the plan asks for the unit to
            // vanish after sending them.
            bytes.truncate(bytes.size() / 2);
            plan.vanishAfter = true;
        } else if (m_readings == b.vanishAfter) {
            plan.vanishAfter = true;
        }
    }

    // An empty list makes every command late.
    const bool late = b.lateCommands.isEmpty() || b.lateCommands.contains(command);
    const std::chrono::milliseconds delay = late ? b.delay : std::chrono::milliseconds::zero();
    // With a piece gap, each byte becomes its own piece. Example: a delay of 20 ms, a gap of 2 ms
    // and 3 bytes give pieces at 20, 22 and 24 ms. Empty bytes yield no pieces either way.
    if (!b.pieceGap || !late) {
        if (!bytes.isEmpty())
            plan.pieces.append({delay, bytes});
    } else {
        for (int i = 0; i < bytes.size(); ++i)
            plan.pieces.append({delay + i * *b.pieceGap, bytes.mid(i, 1)});
    }
    return plan;
}
