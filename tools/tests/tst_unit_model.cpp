/*
 * Unit tests for the simulated unit's command model, its reply shaper and its option parsing, all
 * called directly with no port involved. commandSet drives a UnitModel through timed command
 * scripts and compares each reply payload. readingDriftsWithSeededNoise checks the reading's
 * format, its repeatability for each seed, and its bounds of sine plus noise. shapedReplies parses
 * options into a UnitBehaviour, feeds any earlier commands to a ReplyShaper, renders the plan and
 * matches it against an anchored regex. rejectedOptions expects parsing to fail with a message.
 * Time is passed in as an argument, so no test waits in real time.
 */
#include "protocol.h"
#include "rate_codes.h"
#include "reply_shaper.h"
#include "unit_behaviour.h"
#include "unit_model.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Exact values at quarter periods: 0, +100, 0, -100 at 0, 1, 2, 3 s.
const UnitModel::Waveform Clean{0.0, 100.0, 4000ms, 0.0};
// Offset 12.34, no swing and no noise: every reading is +0012.34, which lets shapedReplies write
// every reply byte into its patterns.
const UnitModel::Waveform Steady{12.34, 0.0, 4000ms, 0.0};

// Unknown names fall back to Clean. The huge offsets lie beyond the four-digit field, so the rows
// that use them expect the reading clamped to +9999.99 or -9999.99.
UnitModel::Waveform waveformNamed(const QString &name)
{
    if (name == QLatin1String("steady"))
        return Steady;
    if (name == QLatin1String("huge"))
        return {123456.0, 0.0, 4000ms, 0.0};
    if (name == QLatin1String("hugely negative"))
        return {-123456.0, 0.0, 4000ms, 0.0};
    return Clean;
}

// Shaped replies rendered for matching: "@<ms>:<bytes>" per piece, each byte
// one Latin-1 character, then "#vanish" if the unit unplugs afterwards.
QString render(const ReplyPlan &plan)
{
    // Example: pieces "O" at 0 ms and "K" at 5 ms render as "@0:O@5:K". Latin-1 keeps NUL and high
    // bytes as single characters, so patterns can name them as \x00 or \x{c3}.
    QString text;
    for (const ReplyPiece &piece : plan.pieces)
        text += QStringLiteral("@%1:").arg(
                    std::chrono::duration_cast<std::chrono::milliseconds>(piece.at).count())
            + QString::fromLatin1(piece.bytes);
    if (plan.vanishAfter)
        text += QLatin1String("#vanish");
    return text;
}

bool behaviourFrom(const QStringList &options, UnitBehaviour *behaviour, QString *error)
{
    // Uses the simulator's own option set. parse treats the first list element as the program
    // name, so one is put in front of the options.
    QCommandLineParser parser;
    UnitBehaviour::addOptions(parser);
    if (!parser.parse(QStringList{QStringLiteral("kvt3-unit-sim")} + options)) {
        *error = parser.errorText();
        return false;
    }
    // Unknown options and missing values fail in parse with the parser's text; everything else is
    // decided by UnitBehaviour::fromParser.
    return UnitBehaviour::fromParser(parser, behaviour, error);
}

} // namespace

class TestUnitModel : public QObject
{
    Q_OBJECT
private slots:
    void commandSet_data();
    void commandSet();
    void readingDriftsWithSeededNoise();
    void shapedReplies_data();
    void shapedReplies();
    void rejectedOptions_data();
    void rejectedOptions();
};

void TestUnitModel::commandSet_data()
{
    // script: "<ms>:<command>" steps; expected: the payload of each step.
    QTest::addColumn<QString>("waveform");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("probe") << "clean"
                           << "0:?" << QStringList{"OK"};
    QTest::newRow("identity") << "clean"
                              << "0:U?" << QStringList{"KVT3"};
    QTest::newRow("version") << "clean"
                             << "0:V?" << QStringList{"1.02"};
    QTest::newRow("rate code by default") << "clean"
                                          << "0:F?" << QStringList{"F0"};
    // One row per rate code. F5 first stores a non-default code, so even for code 0 the final F?
    // proves that the second set took effect.
    for (int index = 0; index < Kvt3Rates::RateCount; ++index) {
        const char code = *Kvt3Rates::codeForIndex(index);
        QTest::addRow("set rate %c", code)
            << "clean" << QStringLiteral("0:F5 0:F%1 0:F?").arg(QLatin1Char(code))
            << QStringList{"OK", "OK", QStringLiteral("F%1").arg(QLatin1Char(code))};
    }
    // Lower case, an unknown capital, a non-letter, two characters and no character are all
    // refused, and the stored F5 survives them.
    QTest::newRow("bad rate codes keep the stored one")
        << "clean"
        << "0:F5 0:Fa 0:FB 0:F: 0:F12 0:F 0:F?"
        << QStringList{"OK", "NG", "NG", "NG", "NG", "NG", "F5"};
    // Sign, four integer digits, point, two decimals: 12.34 becomes +0012.34.
    QTest::newRow("reading, 8 characters") << "steady"
                                           << "0:M 5000:M" << QStringList{"+0012.34", "+0012.34"};
    QTest::newRow("reading follows the waveform")
        << "clean"
        << "0:M 1000:M 2000:M 3000:M"
        << QStringList{"+0000.00", "+0100.00", "+0000.00", "-0100.00"};
    QTest::newRow("reading clamped high") << "huge"
                                          << "0:M" << QStringList{"+9999.99"};
    QTest::newRow("reading clamped low") << "hugely negative"
                                         << "0:M" << QStringList{"-9999.99"};
    // ZS at 1000 ms stores the reading then, +100, as zero. At 3000 ms the raw -100 reads -200.
    // After ZR the raw -100 shows again.
    QTest::newRow("zero shift and release")
        << "clean"
        << "1000:ZS 1000:M 3000:M 3000:ZR 3000:M"
        << QStringList{"OK", "+0000.00", "-0200.00", "OK", "-0100.00"};
    // Without PS, PP and PM both report the current reading: +100 at 1000 ms and -100 at 3000 ms.
    QTest::newRow("peaks follow the reading before hold")
        << "clean"
        << "1000:PP 3000:PM" << QStringList{"+0100.00", "-0100.00"};
    // Hold starts at 0 ms where the reading is 0. At 1000 ms the maximum is +100 and the minimum
    // is still 0. At 3000 ms the minimum has dropped to -100.
    QTest::newRow("peak hold tracks max and min")
        << "clean"
        << "0:PS 1000:PP 1000:PM 3000:PP 3000:PM"
        << QStringList{"OK", "+0100.00", "+0000.00", "+0100.00", "-0100.00"};
    // PH at 1500 ms freezes the peaks at +100 and 0. The later -100 reading shows in M but not in
    // PM.
    QTest::newRow("stopped hold freezes")
        << "clean"
        << "0:PS 1000:M 1500:PH 3000:M 3000:PP 3000:PM"
        << QStringList{"OK", "+0100.00", "OK", "-0100.00", "+0100.00", "+0000.00"};
    // PR at 3000 ms sets both peaks to the reading then, -100. Hold keeps running, so at 4000 ms
    // the reading 0 raises PP to 0.
    QTest::newRow("reset starts from the current reading")
        << "clean"
        << "0:PS 1000:M 3000:PR 3000:PP 3000:PM 4000:PP"
        << QStringList{"OK", "+0100.00", "OK", "-0100.00", "-0100.00", "+0000.00"};
    // A PS while hold is already running does not clear the peaks: PP still gives +100.
    QTest::newRow("second PS keeps the held peaks")
        << "clean"
        << "0:PS 1000:M 3000:PS 3000:PP" << QStringList{"OK", "+0100.00", "OK", "+0100.00"};
    // Peaks are kept in shifted units: with the zero at +100, the raw -100 at 3000 ms gives PM
    // -200, and the shifted reading of 0 at the start of hold gives PP 0.
    QTest::newRow("held peaks in shifted units")
        << "clean"
        << "1000:ZS 1000:PS 3000:PM 3000:PP" << QStringList{"OK", "OK", "-0200.00", "+0000.00"};
    // Empty, unknown, lower-case and padded commands, including a doubled query, all get NG.
    QTest::newRow("unknown commands")
        << "clean"
        << "0: 0:X 0:m 0:M? 0:OK 0:PPP 0:ZS? 0:u? 0:??"
        << QStringList{"NG", "NG", "NG", "NG", "NG", "NG", "NG", "NG", "NG"};
}

void TestUnitModel::commandSet()
{
    QFETCH(QString, waveform);
    QFETCH(QString, script);
    QFETCH(QStringList, expected);

    // Seed 7 changes nothing here, because every named waveform has zero noise.
    UnitModel model(7, waveformNamed(waveform));
    // Steps are separated by single spaces; the counts must match, or expected replies would shift
    // against their steps.
    const QStringList steps = script.split(QLatin1Char(' '));
    QCOMPARE(steps.size(), expected.size());
    for (int i = 0; i < steps.size(); ++i) {
        // Splits at the first colon only, so "0:F:" sends the command "F:".
        const qsizetype colon = steps[i].indexOf(QLatin1Char(':'));
        const std::chrono::milliseconds at(steps[i].left(colon).toLongLong());
        const QByteArray command = steps[i].mid(colon + 1).toLatin1();
        // reply gives the payload alone; the terminator is added by the shaper, as the
        // shapedReplies patterns show.
        const QByteArray reply = model.reply(command, at);
        if (reply != expected[i].toLatin1())
            QFAIL(qPrintable(QStringLiteral("step %1 (%2): got \"%3\", want \"%4\"")
                                 .arg(i)
                                 .arg(steps[i], QString::fromLatin1(reply), expected[i])));
    }
}

void TestUnitModel::readingDriftsWithSeededNoise()
{
    const UnitModel::Waveform w; // the simulator's own waveform
    // a and sameSeed get the same commands at the same times and must agree byte for byte;
    // otherSeed must differ often.
    UnitModel a(1), sameSeed(1), otherSeed(2);
    const QRegularExpression format(QStringLiteral("^[+-]\\d{4}\\.\\d{2}$"));
    // Over 1 ms the sine moves far less than the noise band.
    const double stepLimit
        = w.amplitude * 2 * M_PI / double(w.period.count()) + 2 * w.noise + 0.011;
    double low = 1e9, high = -1e9, previous = 0;
    int differentFromOtherSeed = 0;
    QSet<QByteArray> distinct;
    // The count checks after the loop need more than 1000 samples, so they rely on the default
    // period being longer than 7000 ms.
    for (std::chrono::milliseconds t{0}; t <= w.period; t += 7ms) {
        const QByteArray text = a.reply("M", t);
        QVERIFY2(format.match(QString::fromLatin1(text)).hasMatch(), text.constData());
        QCOMPARE(sameSeed.reply("M", t), text);
        if (otherSeed.reply("M", t) != text)
            ++differentFromOtherSeed;
        const double value = text.toDouble();
        // 0.005 allows for rounding the value to two decimals.
        QVERIFY(std::abs(value - w.offset) <= w.amplitude + w.noise + 0.005);
        if (t > 0ms)
            QVERIFY2(std::abs(value - previous) <= 7 * stepLimit, text.constData());
        previous = value;
        low = std::min(low, value);
        high = std::max(high, value);
        distinct.insert(text);
    }
    // One whole period: the sine shows in full, the noise changes values.
    QVERIFY(high >= w.offset + w.amplitude - w.noise - 0.01);
    QVERIFY(low <= w.offset - w.amplitude + w.noise + 0.01);
    QVERIFY(distinct.size() > 500);
    QVERIFY(differentFromOtherSeed > 1000);

    // Noise alone, at a point where the sine stands still in 1 ms steps.
    UnitModel flat(3, {12.34, 0.0, 4000ms, w.noise});
    QSet<QByteArray> noisy;
    for (std::chrono::milliseconds t{0}; t < 200ms; ++t) {
        const double value = flat.reply("M", t).toDouble();
        QVERIFY(std::abs(value - 12.34) <= w.noise + 0.005);
        noisy.insert(flat.reply("M", t));
    }
    // At least three distinct texts in 200 samples shows that the noise really varies.
    QVERIFY(noisy.size() >= 3);
}

void TestUnitModel::shapedReplies_data()
{
    // The model reads a steady +0012.34, so every byte is known but noise.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("before"); // handled first, replies ignored
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("pattern"); // over render()

    const QString value = QStringLiteral("\\+0012\\.34");
    QTest::newRow("healthy probe")
        << QStringList() << QStringList() << QByteArray("?") << "@0:OK\r";
    QTest::newRow("healthy reading")
        << QStringList() << QStringList() << QByteArray("M") << "@0:" + value + "\r";
    // No reply at all renders as an empty string, which the empty pattern matches.
    QTest::newRow("mute") << QStringList{"--mute"} << QStringList() << QByteArray("?") << "";
    // The earlier ? counts toward the two answered commands, so U? is still answered and the V? in
    // the next row is not.
    QTest::newRow("mute after 2, second")
        << QStringList{"--mute-after", "2"} << QStringList{"?"} << QByteArray("U?") << "@0:KVT3\r";
    QTest::newRow("mute after 2, third")
        << QStringList{"--mute-after", "2"} << QStringList{"?", "U?"} << QByteArray("V?") << "";
    QTest::newRow("identity") << QStringList{"--identity", "KVT4"} << QStringList()
                              << QByteArray("U?") << "@0:KVT4\r";
    QTest::newRow("no version") << QStringList{"--no-version"} << QStringList() << QByteArray("V?")
                                << "";
    QTest::newRow("no version, probe")
        << QStringList{"--no-version"} << QStringList() << QByteArray("?") << "@0:OK\r";
    QTest::newRow("delay") << QStringList{"--delay-ms", "30"} << QStringList() << QByteArray("?")
                           << "@30:OK\r";
    // Only commands on the late list are delayed; PM, in the next row, answers at 0 ms.
    QTest::newRow("late command") << QStringList{"--delay-ms", "30", "--late-commands", "M,PP"}
                                  << QStringList() << QByteArray("PP") << "@30:" + value + "\r";
    QTest::newRow("command not on the late list")
        << QStringList{"--delay-ms", "30", "--late-commands", "M,PP"} << QStringList()
        << QByteArray("PM") << "@0:" + value + "\r";
    // Each byte, terminator included, becomes its own piece, 5 ms after the one before.
    QTest::newRow("piecemeal") << QStringList{"--piece-gap-ms", "5"} << QStringList()
                               << QByteArray("?") << "@0:O@5:K@10:\r";
    QTest::newRow("piecemeal and late") << QStringList{"--piece-gap-ms", "5", "--delay-ms", "20"}
                                        << QStringList() << QByteArray("?") << "@20:O@25:K@30:\r";
    // With a gap but no delay, the late list chooses which replies come piecemeal: U? is split and
    // ? arrives whole. The list given alone is refused in rejectedOptions.
    QTest::newRow("piecemeal, late list")
        << QStringList{"--piece-gap-ms", "5", "--late-commands", "U?"} << QStringList()
        << QByteArray("U?") << "@0:K@5:V@10:T@15:3@20:\r";
    QTest::newRow("piecemeal, not on the late list")
        << QStringList{"--piece-gap-ms", "5", "--late-commands", "U?"} << QStringList()
        << QByteArray("?") << "@0:OK\r";
    QTest::newRow("line feed terminator")
        << QStringList{"--terminator", "0a"} << QStringList() << QByteArray("?") << "@0:OK\n";
    // The terminator is given in hex, with or without 0x.
    QTest::newRow("zero terminator") << QStringList{"--terminator", "0x00"} << QStringList()
                                     << QByteArray("U?") << "@0:KVT3\\x00";
    QTest::newRow("NG to a command")
        << QStringList{"--ng"} << QStringList() << QByteArray("ZS") << "@0:NG\r";
    QTest::newRow("NG to the probe")
        << QStringList{"--ng"} << QStringList() << QByteArray("?") << "@0:NG\r";
    // The refused F7 is not stored, so F? still shows the default F0.
    QTest::newRow("NG unit does not store the rate")
        << QStringList{"--ng"} << QStringList{"F7"} << QByteArray("F?") << "@0:F0\r";
    QTest::newRow("NG leaves queries alone")
        << QStringList{"--ng"} << QStringList() << QByteArray("M") << "@0:" + value + "\r";
    QTest::newRow("lower-case ok")
        << QStringList{"--lowercase-ok"} << QStringList() << QByteArray("PS") << "@0:ok\r";
    QTest::newRow("lower-case ok leaves identity alone")
        << QStringList{"--lowercase-ok"} << QStringList() << QByteArray("U?") << "@0:KVT3\r";
    // [\s\S] matches any byte, newlines included: 3 bytes before the reply, 2 inserted after
    // "+001", 4 after the terminator.
    QTest::newRow("noise before") << QStringList{"--noise-before", "3"} << QStringList()
                                  << QByteArray("?") << "@0:[\\s\\S]{3}OK\r";
    QTest::newRow("noise inside") << QStringList{"--noise-inside", "2"} << QStringList()
                                  << QByteArray("M") << "@0:\\+001[\\s\\S]{2}2\\.34\r";
    QTest::newRow("noise after") << QStringList{"--noise-after", "4"} << QStringList()
                                 << QByteArray("?") << "@0:OK\r[\\s\\S]{4}";
    QTest::newRow("long") << QStringList{"--long"} << QStringList() << QByteArray("M")
                          << "@0:" + value + "XYZ\r";
    // The reading is cut to "+0012.", six of its eight characters.
    QTest::newRow("short") << QStringList{"--short"} << QStringList() << QByteArray("M")
                           << "@0:\\+0012\\.\r";
    QTest::newRow("NUL in value") << QStringList{"--nul-in-value"} << QStringList()
                                  << QByteArray("PM") << "@0:\\+001\\x00\\.34\r";
    // V? is not a value reply, so it keeps its bytes.
    QTest::newRow("NUL only in values")
        << QStringList{"--nul-in-value"} << QStringList() << QByteArray("V?") << "@0:1\\.02\r";
    QTest::newRow("high bytes") << QStringList{"--high-bytes"} << QStringList() << QByteArray("M")
                                << "@0:\\+0012\\x{c3}\\x{bd}\\x{c4}\r";
    // The reported rate code is taken as given, even one the model would refuse.
    QTest::newRow("bad rate code")
        << QStringList{"--rate-code", "a"} << QStringList() << QByteArray("F?") << "@0:Fa\r";
    QTest::newRow("high rate code") << QStringList{"--rate-code", "0xC3"} << QStringList()
                                    << QByteArray("F?") << "@0:F\\x{c3}\r";
    QTest::newRow("vanish after 2, first") << QStringList{"--vanish-after", "2"} << QStringList()
                                           << QByteArray("M") << "@0:" + value + "\r";
    // The ? in between is not counted: this M is the second reading, so the unit vanishes right
    // after answering it.
    QTest::newRow("vanish after 2, second")
        << QStringList{"--vanish-after", "2"} << QStringList{"M", "?"} << QByteArray("M")
        << "@0:" + value + "\r#vanish";
    QTest::newRow("vanish mid reply") << QStringList{"--vanish-mid-reply", "2"} << QStringList{"M"}
                                      << QByteArray("M") << "@0:\\+001#vanish";
    // The first reading is cut after four bytes, each at its own 3 ms step.
    QTest::newRow("vanish mid piecemeal reply")
        << QStringList{"--vanish-mid-reply", "1", "--piece-gap-ms", "3"} << QStringList()
        << QByteArray("M") << "@0:\\+@3:0@6:0@9:1#vanish";
}

void TestUnitModel::shapedReplies()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, before);
    QFETCH(QByteArray, command);
    QFETCH(QString, pattern);

    UnitBehaviour behaviour;
    QString error;
    QVERIFY2(behaviourFrom(options, &behaviour, &error), qPrintable(error));
    // The model reads Steady, with the seed from the options.
    ReplyShaper shaper(behaviour, UnitModel(behaviour.seed, Steady));
    for (const QString &earlier : before)
        shaper.handle(earlier.toLatin1(), 0ms);
    const QString rendered = render(shaper.handle(command, 0ms));
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    QVERIFY(re.isValid());
    QVERIFY2(
        re.match(rendered).hasMatch(),
        qPrintable(QStringLiteral("got \"%1\"")
                       .arg(QString::fromLatin1(Kvt3Protocol::escapeBytes(rendered.toLatin1())))));
}

void TestUnitModel::rejectedOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("terminator not hex") << QStringList{"--terminator", "zz"};
    QTest::newRow("terminator too wide") << QStringList{"--terminator", "100"};
    QTest::newRow("late list without delay") << QStringList{"--late-commands", "M"};
    QTest::newRow("long and short") << QStringList{"--long", "--short"};
    QTest::newRow("rate code of two characters") << QStringList{"--rate-code", "ab"};
    QTest::newRow("negative delay") << QStringList{"--delay-ms", "-1"};
    // The count must be at least 1, the value row 664 uses.
    QTest::newRow("vanish mid reply 0") << QStringList{"--vanish-mid-reply", "0"};
    QTest::newRow("seed not a number") << QStringList{"--seed", "x"};
    QTest::newRow("speed without the wire") << QStringList{"--baud", "38400"};
    // --baud is refused without --wire, and 9600 is refused even with it.
    QTest::newRow("speed the unit does not have") << QStringList{"--wire", "--baud", "9600"};
    QTest::newRow("negative adapter latency") << QStringList{"--adapter-latency-ms", "-1"};
}

void TestUnitModel::rejectedOptions()
{
    QFETCH(QStringList, options);
    UnitBehaviour behaviour;
    QString error;
    QVERIFY(!behaviourFrom(options, &behaviour, &error));
    // Each refusal must come with a message.
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestUnitModel)
#include "tst_unit_model.moc"
