#include "status_reason.h"

namespace StatusReason {

namespace {

// A command as rich text that no wrapping breaks: Qt's rich text has no
// inline nowrap, so its spaces are no-break spaces and a word joiner stands
// between its other characters (lines may break after a slash or a hyphen).
QString glued(const QString &command)
{
    QString out;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (i > 0 && c != u' ' && command.at(i - 1) != u' ' && !c.isLowSurrogate())
            out += QChar(0x2060);
        out += c == u' ' ? QChar(QChar::Nbsp) : c;
    }
    return out.toHtmlEscaped();
}

} // namespace

QString description(const Kvt3PortDiagnosis::Explanation &why)
{
    return why.oneLine();
}

QString toolTip(const Kvt3PortDiagnosis::Explanation &why)
{
    const QString text = why.oneLine();
    if (text.isEmpty())
        return {};
    // A plain-text tooltip is never wrapped; rich text is, between words.
    QString html = QStringLiteral("<p>");
    qsizetype done = 0;
    while (done < text.size()) {
        qsizetype next = text.size();
        QString command;
        for (const QString &candidate : why.commands) {
            const qsizetype at = candidate.isEmpty() ? -1 : text.indexOf(candidate, done);
            if (at >= 0 && at < next) {
                next = at;
                command = candidate;
            }
        }
        html += text.mid(done, next - done).toHtmlEscaped();
        if (command.isEmpty())
            break;
        html += glued(command);
        done = next + command.size();
    }
    return html + QStringLiteral("</p>");
}

} // namespace StatusReason
