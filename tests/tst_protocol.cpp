// Framing, judging of replies and rate codes, without any port.
#include "protocol.h"
#include "rate_codes.h"

#include <QTest>

// Data-driven QtTest cases: each *_data slot fills a table, and the slot of the same name without
// the suffix runs once per row, reading the row's columns with QFETCH.
class TestProtocol : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void payload_data();
    void payload();
    void commandReply_data();
    void commandReply();
    void rateCodes();
    void rateCodeRejects_data();
    void rateCodeRejects();
    void textOfHighBytes();
};

// Each row pairs a command with the exact bytes frameCommand must return. The "FA" and "PP" rows
// show that the command is passed through unchanged with a single carriage return added.
void TestProtocol::framing_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("probe") << QByteArray("?") << QByteArray("\x3f\x0d");
    QTest::newRow("set 960 Hz") << QByteArray("FA") << QByteArray("FA\r");
    QTest::newRow("peak max") << QByteArray("PP") << QByteArray("PP\r");
}

void TestProtocol::framing()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, wire);
    QCOMPARE(Kvt3Protocol::frameCommand(command), wire);
}

// n is the payload length asked for. A reply is complete only when it holds n bytes plus one
// terminator byte, and that byte may be CR, LF or NUL. So "+0012.34" alone (8 bytes, n 8) and
// "123456\r" (7 bytes) are both incomplete. Even n 0 fails on empty input, because the terminator
// is still missing.
void TestProtocol::payload_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("value") << QByteArray("+0012.34\r") << 8 << true << QByteArray("+0012.34");
    QTest::newRow("any terminator")
        << QByteArray("+0012.34\n") << 8 << true << QByteArray("+0012.34");
    // Here the NUL is the ninth... no, the fifth byte, after the 4-byte payload, so it serves as
    // the terminator.
    QTest::newRow("zero terminator") << QByteArray("1.02\0", 5) << 4 << true << QByteArray("1.02");
    QTest::newRow("zero inside cuts the text") << QByteArray("+00\0"
                                                             "2.34\r",
                                                             9)
                                               << 8 << true << QByteArray("+00");
    QTest::newRow("zero first") << QByteArray("\0"
                                              "5\r",
                                              3)
                                << 2 << true << QByteArray();
    QTest::newRow("one short") << QByteArray("+0012.34") << 8 << false << QByteArray();
    QTest::newRow("six and a terminator") << QByteArray("123456\r") << 8 << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << false << QByteArray();
}

void TestProtocol::payload()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, n);
    QFETCH(bool, complete);
    QFETCH(QByteArray, text);
    // Seeding payload with "untouched" makes the size and content checks prove that takePayload
    // overwrote it.
    QByteArray payload = "untouched";
    QCOMPARE(Kvt3Protocol::takePayload(raw, n, payload), complete);
    // Only complete replies are checked further; after a failed take, the test does not look at
    // payload.
    if (complete) {
        QCOMPARE(payload.size(), n);
        // The payload keeps any NUL bytes inside it, because it must equal raw.left(n).
        // payloadText then stops at the first NUL. For example, "+00\0" "2.34\r" gives an 8-byte
        // payload whose text is "+00".
        QCOMPARE(payload, raw.left(n));
        QCOMPARE(Kvt3Protocol::payloadText(payload), text);
    }
}

// replyMatches wants the expected bytes, in the same case, followed by exactly one more byte of
// any value ("OK\xff" matches). A missing terminator ("OK") or an extra byte ("OKK\r") fails.
void TestProtocol::commandReply_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("matches");
    QTest::newRow("OK CR") << QByteArray("OK\r") << true;
    QTest::newRow("OK LF") << QByteArray("OK\n") << true;
    QTest::newRow("OK and any byte") << QByteArray("OK\xff") << true;
    QTest::newRow("NG") << QByteArray("NG\r") << false;
    QTest::newRow("lower case") << QByteArray("ok\r") << false;
    QTest::newRow("mixed case") << QByteArray("Ok\r") << false;
    QTest::newRow("zero inside") << QByteArray("O\0\r", 3) << false;
    QTest::newRow("no terminator") << QByteArray("OK") << false;
    QTest::newRow("too long") << QByteArray("OKK\r") << false;
}

void TestProtocol::commandReply()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, matches);
    QCOMPARE(Kvt3Protocol::replyMatches(raw, "OK"), matches);
}

// The eleven rates map, in order, to the codes '0'..'9' and then 'A'. codeForIndex and
// indexForCode are checked as inverses over that whole range, and indexes -1 and 11, just outside
// it, give nullopt.
void TestProtocol::rateCodes()
{
    const QStringList expected{"4.7Hz", "7.5Hz", "10Hz",  "20Hz",  "50Hz", "60Hz",
                               "100Hz", "200Hz", "400Hz", "800Hz", "960Hz"};
    QCOMPARE(Kvt3Rates::rateTexts(), expected);
    const QByteArray codes = "0123456789A";
    for (int index = 0; index < codes.size(); ++index) {
        QCOMPARE(Kvt3Rates::codeForIndex(index), std::optional<char>(codes.at(index)));
        QCOMPARE(Kvt3Rates::indexForCode(codes.at(index)), std::optional<int>(index));
    }
    QCOMPARE(Kvt3Rates::codeForIndex(-1), std::nullopt);
    QCOMPARE(Kvt3Rates::codeForIndex(11), std::nullopt);
}

// Each code lies just outside the accepted set: '/' and ':' sit on either side of '0'..'9', 'B'
// follows 'A', 'a' is the wrong case, plus NUL and a byte with the high bit set, which may be
// negative as a plain char.
void TestProtocol::rateCodeRejects_data()
{
    QTest::addColumn<char>("code");
    QTest::newRow("lower-case a") << 'a';
    QTest::newRow("B") << 'B';
    QTest::newRow("slash") << '/';
    QTest::newRow("colon") << ':';
    QTest::newRow("zero byte") << '\0';
    QTest::newRow("above 0x7F") << char(0xb5);
}

void TestProtocol::rateCodeRejects()
{
    QFETCH(char, code);
    QCOMPARE(Kvt3Rates::indexForCode(code), std::nullopt);
}

void TestProtocol::textOfHighBytes()
{
    // Half-width katakana "ﾃｽﾄ" and a double-byte "テ" in Shift_JIS.
    QCOMPARE(Kvt3Protocol::replyToText("\xc3\xbd\xc4"), QStringLiteral("ﾃｽﾄ"));
    QCOMPARE(Kvt3Protocol::replyToText("1\x83\x65"
                                       "2"),
             QStringLiteral("1テ2"));
    // Bytes after a NUL are dropped from the text even when they are plain digits.
    QCOMPARE(Kvt3Protocol::replyToText(QByteArray("12\0"
                                                  "45678",
                                                  8)),
             QStringLiteral("12"));
}

// No QApplication object is created; these cases only call free functions, with no widgets or
// event loop.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
