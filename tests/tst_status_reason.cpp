// The status line's words on a port that will not open: one text without line
// breaks for a screen reader, and the same text in the tooltip, which wraps it
// to its width but never inside a command.
#include "port_diagnosis_text.h"
#include "status_reason.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace Kvt3PortDiagnosis;

Q_DECLARE_METATYPE(Kvt3PortDiagnosis::Explanation)

namespace {

Diagnosis permission(Access access)
{
    Diagnosis d;
    d.reason = Reason::PermissionDenied;
    d.named = QStringLiteral("/home/operator/.config/KVT3_Demo/ports/COM7");
    d.device = QStringLiteral("/dev/ttyUSB2");
    d.comNumber = 7;
    d.permission = {.access = access,
                    .user = QStringLiteral("operator"),
                    .owner = QStringLiteral("root"),
                    .group = access == Access::OtherGroup ? QStringLiteral("root")
                                                          : QStringLiteral("dialout"),
                    .mode = 0600};
    return d;
}

// Which line of the laid-out text each end of `part` is on (word joiners
// skipped, no-break spaces read as spaces); -1 if absent.
std::pair<int, int> linesOf(QTextDocument &doc, const QString &part)
{
    doc.documentLayout()->documentSize(); // lays it out
    const QTextBlock block = doc.firstBlock();
    const QString raw = block.text();
    QString shown;
    QList<int> positions;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw.at(i) == QChar(0x2060))
            continue;
        shown += raw.at(i) == QChar(QChar::Nbsp) ? QChar(u' ') : raw.at(i);
        positions << i;
    }
    const int at = int(shown.indexOf(part));
    if (at < 0 || doc.blockCount() != 1)
        return {-1, -1};
    auto lineAt = [&](int index) {
        return block.layout()->lineForTextPosition(positions.at(index)).lineNumber();
    };
    return {lineAt(at), lineAt(at + int(part.size()) - 1)};
}

} // namespace

class TestStatusReason : public QObject
{
    Q_OBJECT
private slots:
    void oneTextWithItsCommandsWhole_data();
    void oneTextWithItsCommandsWhole();
    void noReasonClearsBoth();
};

void TestStatusReason::oneTextWithItsCommandsWhole_data()
{
    QTest::addColumn<Explanation>("why");
    QTest::addColumn<QString>("command");

    Diagnosis missing;
    missing.reason = Reason::Missing;
    missing.named = QStringLiteral("/dev/ttyS2");
    missing.comNumber = 3;
    QTest::newRow("missing") << explain(missing) << "ls -l /dev/serial/by-id";
    QTest::newRow("not in the group")
        << explain(permission(Access::NotInGroup)) << "sudo adduser operator dialout";
    QTest::newRow("not logged in again")
        << explain(permission(Access::NotLoggedInAgain)) << "newgrp dialout";
    QTest::newRow("another group")
        << explain(permission(Access::OtherGroup)) << "GROUP=\"dialout\", MODE=\"0660\"";
    QTest::newRow("permission, no more known")
        << explain(permission(Access::Unknown)) << "sudo adduser $USER dialout";
}

void TestStatusReason::oneTextWithItsCommandsWhole()
{
    QFETCH(Explanation, why);
    QFETCH(QString, command);

    const QString description = StatusReason::description(why);
    QVERIFY2(!description.contains('\n'), qPrintable(description));
    QVERIFY2(description.contains(command), qPrintable(description));
    QCOMPARE(description, why.oneLine());

    const QString toolTip = StatusReason::toolTip(why);
    QVERIFY2(Qt::mightBeRichText(toolTip), qPrintable(toolTip));
    // Wrapped as a tooltip's label wraps: between words, never inside one.
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    QTextDocument shown;
    shown.setDefaultTextOption(wrapping);
    shown.setHtml(toolTip);
    // No-break spaces read as spaces; the word joiners are invisible.
    const QString words = shown.toPlainText().remove(QChar(0x2060));
    QCOMPARE(QString(words).replace(QChar(QChar::Nbsp), u' '), description);

    // The same words as plain text, as a control: at some of these widths
    // they break inside the command, so the widths are narrow enough to tell.
    QTextDocument unguarded;
    unguarded.setDefaultTextOption(wrapping);
    unguarded.setPlainText(description);
    bool unguardedBroke = false;
    for (int width = 60; width <= 600; width += 10) {
        shown.setTextWidth(width);
        const auto [first, last] = linesOf(shown, command);
        QVERIFY(first >= 0);
        QVERIFY2(first == last, qPrintable(QStringLiteral("broken at width %1").arg(width)));
        unguarded.setTextWidth(width);
        const auto [from, to] = linesOf(unguarded, command);
        unguardedBroke = unguardedBroke || from != to;
    }
    QVERIFY(unguardedBroke);
}

void TestStatusReason::noReasonClearsBoth()
{
    QCOMPARE(StatusReason::description({}), QString());
    QCOMPARE(StatusReason::toolTip({}), QString());
}

QTEST_MAIN(TestStatusReason)
#include "tst_status_reason.moc"
