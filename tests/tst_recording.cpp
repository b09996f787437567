// The recording formats on their own: what counts as a number, the times,
// and reading back every form kvt3ctl writes, in pieces of any size.
#include "output_format.h"
#include "recording_reader.h"

#include <QTest>

#include <cmath>

using Kvt3Recording::Kind;
using Kvt3Recording::RecordingReader;

namespace {

// A reader fed `bytes` in pieces of `piece` bytes.
RecordingReader readIn(const QByteArray &bytes, qsizetype piece, bool finish = false)
{
    RecordingReader reader;
    // The last piece is clipped to the bytes left. For example, 10 bytes in pieces of 7 are fed as
    // 7 bytes and then 3.
    for (qsizetype i = 0; i < bytes.size(); i += piece)
        reader.feed(QByteArrayView(bytes).sliced(i, std::min(piece, bytes.size() - i)));
    // finish() is optional, so a test can see how a cut last line is treated with and without the
    // end of input.
    if (finish)
        reader.finish();
    return reader;
}

// The kinds of a series as letters: n number, x not a number, g gap.
QByteArray kindsOf(const Kvt3Recording::Series &series)
{
    QByteArray letters;
    for (const Kind kind : series.kinds)
        letters += kind == Kind::Number ? 'n' : kind == Kind::NotNumber ? 'x' : 'g';
    return letters;
}

QList<double> valuesOf(const std::vector<double> &values)
{
    return QList<double>(values.begin(), values.end());
}

// T0, T1 and T2 share the +01:00 offset and lie 200 ms apart, so T1 is Ms0 + 200 and T2 is Ms0 +
// 400.
const QByteArray T0 = "2026-12-17T09:00:00.000+01:00";
const QByteArray T1 = "2026-12-17T09:00:00.200+01:00";
const QByteArray T2 = "2026-12-17T09:00:00.400+01:00";
const qint64 Ms0 = 1'797'494'400'000; // T0 as ms since the epoch

} // namespace

// Exercises the writers in Kvt3Output and RecordingReader, alone and against each other, without a
// port or a window.
class TestRecording : public QObject
{
    Q_OBJECT
private slots:
    void decimal_data();
    void decimal();
    void timestamps_data();
    void timestamps();
    void timestampWrittenReadsBack();
    void forms_data();
    void forms();
    void notARecording_data();
    void notARecording();
    void lineBeingWrittenWaits();
    void statisticsOfAKnownRange();
    void influxLines_data();
    void influxLines();
    void influxTimeIsTheCsvTime();
    void influxWrittenReadsBack();
};

// Accepted text is an optional sign and digits with at most one point and at least one digit, with
// surrounding ASCII whitespace ignored. Exponents, inf, nan, hex, commas, inner spaces, and
// non-ASCII digits or spaces all fail.
void TestRecording::decimal_data()
{
    // The expected number, or NaN where the text is not one.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    const double none = std::nan("");
    QTest::newRow("display form") << QString("+0012.34") << 12.34;
    QTest::newRow("negative") << QString("-0005.00") << -5.0;
    QTest::newRow("integer") << QString("-5") << -5.0;
    QTest::newRow("leading point") << QString(".5") << 0.5;
    QTest::newRow("trailing point") << QString("5.") << 5.0;
    QTest::newRow("signed point") << QString("-.25") << -0.25;
    QTest::newRow("spaces around") << QString(" \t 1.5 \r") << 1.5;
    QTest::newRow("zero") << QString("+0000.00") << 0.0;
    QTest::newRow("empty") << QString("") << none;
    QTest::newRow("spaces only") << QString("   ") << none;
    QTest::newRow("sign only") << QString("+") << none;
    QTest::newRow("point only") << QString(".") << none;
    QTest::newRow("two signs") << QString("+-1") << none;
    QTest::newRow("two points") << QString("1.2.3") << none;
    QTest::newRow("exponent") << QString("1e3") << none;
    QTest::newRow("inf") << QString("inf") << none;
    QTest::newRow("nan") << QString("nan") << none;
    QTest::newRow("hex") << QString("0x10") << none;
    QTest::newRow("comma") << QString("1,5") << none;
    QTest::newRow("space inside") << QString("1 5") << none;
    QTest::newRow("Shift_JIS text") << QString("+0012ﾃｽﾄ") << none;
    QTest::newRow("full-width digits") << QString("１２") << none;
    QTest::newRow("ideographic space") << QString("\u30001") << none;
    QTest::newRow("no-break space") << QString("\u00a01") << none;
    QTest::newRow("cut by a NUL") << QString("+001") << 1.0;
}

void TestRecording::decimal()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    const std::optional<double> number = Kvt3Output::decimal(text);
    // Both overloads, QString and UTF-8 bytes, must give the same answer for every row.
    if (std::isnan(expected)) {
        // value_or(0) is used only to print a number that was wrongly accepted.
        QVERIFY2(!number, qPrintable(QString::number(number.value_or(0))));
        QVERIFY(!Kvt3Output::decimal(QByteArrayView(text.toUtf8())));
    } else {
        QVERIFY(number);
        QCOMPARE(*number, expected);
        QCOMPARE(Kvt3Output::decimal(QByteArrayView(text.toUtf8())), number);
    }
}

void TestRecording::timestamps_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("msecs"); // -1: not a time
    QTest::addColumn<bool>("utc");
    // The rows name the same instant in several ways: 09:00+01:00, 08:00Z, and 03:30-04:30 plus
    // 250 ms all give Ms0 (+250).
    QTest::newRow("offset") << T0 << Ms0 << false;
    QTest::newRow("Z") << QByteArray("2026-12-17T08:00:00.000Z") << Ms0 << true;
    QTest::newRow("negative offset")
        << QByteArray("2026-12-17T03:30:00.250-04:30") << Ms0 + 250 << false;
    QTest::newRow("no fraction") << QByteArray("2026-12-17T08:00:01Z") << Ms0 + 1000 << true;
    QTest::newRow("long fraction")
        << QByteArray("2026-12-17T08:00:00.123456Z") << Ms0 + 123 << true;
    QTest::newRow("leap day") << QByteArray("2028-02-29T00:00:00.000Z") << 1'835'395'200'000LL
                              << true;
    // Fields out of range fail, and so does a leap day in a year that has none.
    QTest::newRow("no leap day") << QByteArray("2026-02-29T00:00:00.000Z") << -1LL << false;
    QTest::newRow("month 13") << QByteArray("2026-13-01T00:00:00.000Z") << -1LL << false;
    QTest::newRow("hour 24") << QByteArray("2026-12-17T24:00:00.000Z") << -1LL << false;
    // A zone is required. utc is true only for the rows written with Z.
    QTest::newRow("no zone") << QByteArray("2026-12-17T08:00:00.000") << -1LL << false;
    QTest::newRow("space for T") << QByteArray("2026-12-17 08:00:00.000Z") << -1LL << false;
    QTest::newRow("trailing text") << QByteArray("2026-12-17T08:00:00.000Zx") << -1LL << false;
    QTest::newRow("empty fraction") << QByteArray("2026-12-17T08:00:00.Z") << -1LL << false;
    QTest::newRow("header") << QByteArray("time") << -1LL << false;
}

void TestRecording::timestamps()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, msecs);
    QFETCH(bool, utc);
    const std::optional<Kvt3Output::Instant> instant = Kvt3Output::parseTimestamp(text);
    QCOMPARE(instant.has_value(), msecs >= 0);
    if (instant) {
        QCOMPARE(instant->msecsSinceEpoch, msecs);
        QCOMPARE(instant->utc, utc);
    }
}

void TestRecording::timestampWrittenReadsBack()
{
    // The three times cover local time, a fixed -9000 s (-2:30) offset and UTC with 999 ms. Each
    // must come back with the same instant, offset and UTC flag.
    for (const QDateTime &time : QList<QDateTime>{
             QDateTime::currentDateTime(), QDateTime::currentDateTime().toOffsetFromUtc(-9000),
             QDateTime::fromMSecsSinceEpoch(Ms0 + 999, Qt::UTC)}) {
        const QString text = Kvt3Output::timestamp(time);
        const std::optional<Kvt3Output::Instant> instant
            = Kvt3Output::parseTimestamp(text.toLatin1());
        QVERIFY2(instant, qPrintable(text));
        QCOMPARE(instant->msecsSinceEpoch, time.toMSecsSinceEpoch());
        QCOMPARE(instant->offsetSeconds, time.offsetFromUtc());
        QCOMPARE(instant->utc, time.timeSpec() == Qt::UTC);
    }
}

void TestRecording::forms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<bool>("peaks");
    QTest::addColumn<bool>("utc");
    // kinds and values describe only the first unit. forms() maps NaN to 0, because NaN never
    // compares equal.
    QTest::addColumn<QByteArray>("kinds"); // of the first unit
    QTest::addColumn<QList<double>>("values"); // of the first unit, NaN as 0
    QTest::addColumn<int>("malformed");

    const QByteArray value = "time,value\n" + T0 + ",+0001.50\n" + T1 + ",-0002.00\n";
    QTest::newRow("value") << value << QStringList{"value"} << false << false << QByteArray("nn")
                           << QList<double>{1.5, -2} << 0;
    QTest::newRow("BOM") << "\xEF\xBB\xBF" + value << QStringList{"value"} << false << false
                         << QByteArray("nn") << QList<double>{1.5, -2} << 0;
    QTest::newRow("CRLF") << QByteArray(value).replace("\n", "\r\n") << QStringList{"value"}
                          << false << false << QByteArray("nn") << QList<double>{1.5, -2} << 0;
    // A line with a time but empty fields is a gap: kind 'g', value NaN.
    QTest::newRow("peaks, gap line") << "time,value,max,min\n" + T0
            + ",+0001.00,+0003.00,-0001.00\n" + T1 + ",,,\n" + T2 + ",+0002.00,+0003.00,-0001.00\n"
                                     << QStringList{"value"} << true << false << QByteArray("ngn")
                                     << QList<double>{1, 0, 2} << 0;
    // A quoted comma, and a doubled quote together with a newline inside quotes, stay within one
    // field, so each gives one not-a-number reading. A quoted number still counts as a number.
    QTest::newRow("quoted texts") << "time,value\n" + T0 + ",\"a,b\"\n" + T1 + ",\"x\"\"\ny\"\n"
            + T2 + ",\"+0004.00\"\n"
                                  << QStringList{"value"} << false << false << QByteArray("xxn")
                                  << QList<double>{0, 0, 4} << 0;
    QTest::newRow("Shift_JIS and noise")
        << "time,value\n" + T0 + ",+0012ﾃｽﾄ\n" + T1 + ",1e3\n" + T2 + ",+0001.00\n"
        << QStringList{"value"} << false << false << QByteArray("xxn") << QList<double>{0, 0, 1}
        << 0;
    // Three lines count as malformed: the line without a time, the line with one field too many,
    // and the line whose time does not parse. None of them is stored.
    QTest::newRow("malformed rows skipped")
        << "time,value\n" + T0 + ",+0001.00\nnonsense\n" + T1 + ",1,2\nyesterday,5\n" + T2
            + ",+0003.00\n"
        << QStringList{"value"} << false << false << QByteArray("nn") << QList<double>{1, 3} << 3;
    // A time earlier than the last stored one is dropped and counted, so T0 after T1 leaves values
    // 1 and 3.
    QTest::newRow("time going back")
        << "time,value\n" + T1 + ",+0001.00\n" + T0 + ",+0002.00\n" + T2 + ",+0003.00\n"
        << QStringList{"value"} << false << false << QByteArray("nn") << QList<double>{1, 3} << 1;
    // A repeated header line is skipped and not counted as malformed.
    QTest::newRow("header again") << value + "time,value\n" + T2 + ",+0003.00\n"
                                  << QStringList{"value"} << false << false << QByteArray("nnn")
                                  << QList<double>{1.5, -2, 3} << 0;
    // Units are named by the header columns. COM5's empty field in the first row does not affect
    // COM3.
    QTest::newRow("UTC, several units")
        << QByteArray("time,COM3,COM5\n2026-12-17T08:00:00.000Z,+0001.00,\n"
                      "2026-12-17T08:00:00.200Z,+0002.00,+0007.00\n")
        << QStringList{"COM3", "COM5"} << false << true << QByteArray("nn") << QList<double>{1, 2}
        << 0;
    // With peaks, each unit has its own value, max and min columns. COM3 is empty in the first
    // row, so its kinds start with a gap.
    QTest::newRow("several units with peaks")
        << "time,COM3,COM3 max,COM3 min,COM5,COM5 max,COM5 min\n" + T0
            + ",,,,+0001.00,+0002.00,+0000.00\n" + T1 + ",+0005.00,+0006.00,+0004.00,,,\n"
        << QStringList{"COM3", "COM5"} << true << false << QByteArray("gn") << QList<double>{0, 5}
        << 0;
    // A null value with an error field is a gap; a value that is not a number is 'x'.
    QTest::newRow("jsonl") << "{\"time\":\"" + T0
            + "\",\"value\":\"+0001.00\",\"number\":1}\n{\"time\":\"" + T1
            + "\",\"value\":null,\"number\":null,\"error\":\"no reply in time\"}\n{\"time\":\"" + T2
            + "\",\"value\":\"ﾃｽﾄ\",\"number\":null}\n"
                           << QStringList{"value"} << false << false << QByteArray("ngx")
                           << QList<double>{1, 0, 0} << 0;
    // Influx times are in nanoseconds: Ms0 followed by six zeros, then +200 ms and +400 ms.
    const QByteArray ns0 = " 1797494400000000000\n";
    const QByteArray ns1 = " 1797494400200000000\n";
    const QByteArray ns2 = " 1797494400400000000\n";
    // An error field makes a gap; a text field makes a not-a-number reading.
    QTest::newRow("influx") << "kvt3,port=COM3 value=1.5" + ns0
            + "kvt3,port=COM3 error=\"line lost\"" + ns1 + "kvt3,port=COM3 text=\"ﾃｽﾄ\"" + ns2
                            << QStringList{"COM3"} << false << false << QByteArray("ngx")
                            << QList<double>{1.5, 0, 0} << 0;
    // The port tag is read back with its backslash escapes undone, giving "rig A,1=b". "kvt3
    // broken" and the point timed "later" are the two malformed lines. Units appear in order of
    // first appearance.
    QTest::newRow("influx with peaks, several units, escapes")
        << R"(kvt3,port=rig\ A\,1\=b value=1,max=2,min=0)" + ns0
            + "kvt3,port=COM5 value=9,max=9,min=9" + ns0
            + R"(kvt3,port=rig\ A\,1\=b text="a\"b\\c",max_text="",min=-1)" + ns1 + "kvt3 broken\n"
            + "kvt3,port=COM5 value=7,max=9,min=7 later\n"
            + R"(kvt3,port=rig\ A\,1\=b value=3,max=3,min=3)" + ns2
        << QStringList{"rig A,1=b", "COM5"} << true << false << QByteArray("nxn")
        << QList<double>{1, 0, 3} << 2;
    // The BOM is skipped before the first JSON object. The cut-off object on the next line counts
    // as one malformed line.
    QTest::newRow("jsonl with peaks, BOM")
        << "\xEF\xBB\xBF{\"time\":\"" + T0
            + "\",\"value\":\"+0001.00\",\"number\":1,\"max\":\"+0002.00\",\"max_number\":2,"
              "\"min\":\"+0000.00\",\"min_number\":0}\n{\"broken\n"
        << QStringList{"value"} << true << false << QByteArray("n") << QList<double>{1} << 1;
    // The "port" field sends each object to its unit's series.
    QTest::newRow("jsonl, several units")
        << QByteArray("{\"time\":\"2026-12-17T08:00:00.000Z\",\"port\":\"COM3\",\"value\":"
                      "\"+0001.00\",\"number\":1}\n"
                      "{\"time\":\"2026-12-17T08:00:00.000Z\",\"port\":\"COM5\",\"value\":"
                      "\"+0009.00\",\"number\":9}\n"
                      "{\"time\":\"2026-12-17T08:00:00.200Z\",\"port\":\"COM3\",\"value\":"
                      "\"+0002.00\",\"number\":2}\n")
        << QStringList{"COM3", "COM5"} << false << true << QByteArray("nn") << QList<double>{1, 2}
        << 0;
}

void TestRecording::forms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, units);
    QFETCH(bool, peaks);
    QFETCH(bool, utc);
    QFETCH(QByteArray, kinds);
    QFETCH(QList<double>, values);
    QFETCH(int, malformed);
    // Whole, and a byte at a time as a recorder writes it.
    for (const qsizetype piece : {bytes.size(), qsizetype(1), qsizetype(7)}) {
        const RecordingReader reader = readIn(bytes, piece, true);
        QCOMPARE(reader.status(), RecordingReader::Status::Reading);
        const Kvt3Recording::Recording &recording = reader.recording();
        QStringList names;
        for (const Kvt3Recording::Series &series : recording.units)
            names << series.name;
        QCOMPARE(names, units);
        QCOMPARE(recording.peaks, peaks);
        QCOMPARE(recording.utc, utc);
        QCOMPARE(recording.malformed, malformed);
        const Kvt3Recording::Series &first = recording.units.front();
        QCOMPARE(kindsOf(first), kinds);
        QList<double> got = valuesOf(first.values);
        for (double &v : got)
            v = std::isnan(v) ? 0 : v;
        QCOMPARE(got, values);
        // Maxima exist only in recordings with peaks, and then there is one for each value.
        QCOMPARE(first.maxima.size(), peaks ? first.values.size() : 0);
    }
}

void TestRecording::notARecording_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("Hello, world\n");
    QTest::newRow("other CSV") << QByteArray("when,value\n1,2\n");
    // The header has no newline, and finish() still rejects it.
    QTest::newRow("header cut") << QByteArray("time,val");
    // A max/min pair for COM3 but none for COM5 makes the header invalid.
    QTest::newRow("peaks of one unit only") << QByteArray("time,COM3,COM3 max,COM3 min,COM5\n");
    QTest::newRow("other JSON") << QByteArray("{\"a\":1}\n");
    QTest::newRow("other line protocol") << QByteArray("cpu,host=a value=1 1797494400000000000\n");
    QTest::newRow("line protocol without a time") << QByteArray("kvt3,port=COM3 value=1\n");
    QTest::newRow("line protocol without a reading")
        << QByteArray("kvt3,port=COM3 other=1 1797494400000000000\n");
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0\n",
                                          11);
}

void TestRecording::notARecording()
{
    QFETCH(QByteArray, bytes);
    // Each input is fed whole, in one piece of at least one byte, and then finished. Every
    // rejection must come with a non-empty problem text.
    const RecordingReader reader = readIn(bytes, std::max<qsizetype>(bytes.size(), 1), true);
    QCOMPARE(reader.status(), RecordingReader::Status::NotARecording);
    QVERIFY(!reader.problem().isEmpty());
}

void TestRecording::lineBeingWrittenWaits()
{
    RecordingReader reader;
    // "+00" has no newline yet, so it stays pending and only the T0 line is stored.
    reader.feed("time,value\n" + T0 + ",+0001.00\n" + T1 + ",+00");
    QCOMPARE(reader.recording().units.front().size(), 1);
    reader.feed("02.00");
    QCOMPARE(reader.recording().units.front().size(), 1);
    // The newline completes "+0002.00", which becomes the second value, 2.0.
    reader.feed("\n");
    QCOMPARE(reader.recording().units.front().size(), 2);
    QCOMPARE(reader.recording().units.front().values.back(), 2.0);
    QCOMPARE(reader.recording().malformed, 0);
    // At the end of the input, a line cut short is counted, not read.
    reader.feed(T2 + ",+00");
    reader.finish();
    QCOMPARE(reader.recording().units.front().size(), 2);
    QCOMPARE(reader.recording().malformed, 1);
    // The period comes from the two stored readings, T0 and T1, which are 200 ms apart.
    QCOMPARE(reader.recording().period(), 200);
}

void TestRecording::statisticsOfAKnownRange()
{
    // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, sample standard deviation sqrt(32 / 7).
    QByteArray bytes = "time,value\n";
    // Row i is timed Ms0 + i * 200. The window Ms0 + 200 to Ms0 + 2200 includes both ends, so it
    // takes rows 1 to 11. Those hold 8 numbers, one 'x' and two empty fields, which are gaps. The
    // rows outside it (+100, -50 and -60) would change the minimum, maximum and mean if they were
    // counted.
    const QList<QByteArray> texts{"+0100.00", "2", "4", "",  "4", "4",   "x",
                                  "5",        "5", "7", "9", "",  "-50", "-60"};
    for (int i = 0; i < texts.size(); ++i)
        bytes += Kvt3Output::timestamp(QDateTime::fromMSecsSinceEpoch(Ms0 + i * 200)).toLatin1()
            + "," + texts.at(i) + "\n";
    const RecordingReader reader = readIn(bytes, bytes.size());
    const Kvt3Recording::Statistics s
        = Kvt3Recording::statistics(reader.recording().units.front(), Ms0 + 200, Ms0 + 11 * 200);
    // readings counts numbers plus not-numbers (8 + 1), and failed counts the gaps. The squared
    // deviations from 5 add up to 9+1+1+1+0+0+4+16 = 32.
    QCOMPARE(s.readings, 9);
    QCOMPARE(s.failed, 2);
    QCOMPARE(s.notNumbers, 1);
    QCOMPARE(s.numbers, 8);
    QCOMPARE(s.minimum, 2.0);
    QCOMPARE(s.maximum, 9.0);
    QCOMPARE(s.mean, 5.0);
    QCOMPARE(s.standardDeviation, std::sqrt(32.0 / 7.0));
    const Kvt3Recording::Statistics none
        = Kvt3Recording::statistics(reader.recording().units.front(), Ms0 + 50, Ms0 + 150);
    QCOMPARE(none.readings, 0);
    QVERIFY(std::isnan(none.mean));
}

void TestRecording::influxLines_data()
{
    // The point for a reading at Ms0 + 215, without its time and newline.
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("peak");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("number") << "COM3" << false << QStringList{"+0012.67"} << QString()
                            << QByteArray("kvt3,port=COM3 value=12.67");
    QTest::newRow("peaks") << "COM3" << true << QStringList{"+0012.67", "+0012.70", "+0012.60"}
                           << QString()
                           << QByteArray("kvt3,port=COM3 value=12.67,max=12.7,min=12.6");
    QTest::newRow("negative, integer") << "COM3" << false << QStringList{"-0005.00"} << QString()
                                       << QByteArray("kvt3,port=COM3 value=-5");
    QTest::newRow("zero") << "COM3" << false << QStringList{"+0000.00"} << QString()
                          << QByteArray("kvt3,port=COM3 value=0");
    QTest::newRow("no exponent") << "COM3" << true << QStringList{"99999999", "0.000001", "-.5"}
                                 << QString()
                                 << QByteArray(
                                        "kvt3,port=COM3 value=99999999,max=0.000001,min=-0.5");
    QTest::newRow("spaces around a number") << "COM3" << false << QStringList{" 1.5 "} << QString()
                                            << QByteArray("kvt3,port=COM3 value=1.5");
    QTest::newRow("Shift_JIS text") << "COM3" << false << QStringList{"+0012ﾃｽﾄ"} << QString()
                                    << QByteArray("kvt3,port=COM3 text=\"+0012ﾃｽﾄ\"");
    QTest::newRow("texts and numbers mixed")
        << "COM3" << true << QStringList{"+0001.00", "OVER", "1e3"} << QString()
        << QByteArray("kvt3,port=COM3 value=1,max_text=\"OVER\",min_text=\"1e3\"");
    QTest::newRow("quote and backslash") << "COM3" << false << QStringList{"a\"b\\c"} << QString()
                                         << QByteArray(R"(kvt3,port=COM3 text="a\"b\\c")");
    QTest::newRow("comma, equals, space in a text")
        << "COM3" << false << QStringList{"1 ,=2"} << QString()
        << QByteArray("kvt3,port=COM3 text=\"1 ,=2\"");
    QTest::newRow("empty text") << "COM3" << true << QStringList{"", "+0002.00", ""} << QString()
                                << QByteArray("kvt3,port=COM3 text=\"\",max=2,min_text=\"\"");
    QTest::newRow("line breaks") << "COM3" << false << QStringList{"a\nb\rc"} << QString()
                                 << QByteArray("kvt3,port=COM3 text=\"a b c\"");
    // Without peaks, only the first text is written; the other two are ignored.
    QTest::newRow("without peaks only the value")
        << "COM3" << false << QStringList{"1", "2", "3"} << QString()
        << QByteArray("kvt3,port=COM3 value=1");
    // A gap is written as a single error field, with or without peaks.
    QTest::newRow("gap") << "COM3" << false << QStringList{} << "line lost"
                         << QByteArray("kvt3,port=COM3 error=\"line lost\"");
    QTest::newRow("gap with peaks") << "COM3" << true << QStringList{} << "no reply in time"
                                    << QByteArray("kvt3,port=COM3 error=\"no reply in time\"");
    QTest::newRow("gap, quoted reason") << "COM3" << false << QStringList{} << R"(a "b" \c)"
                                        << QByteArray(R"(kvt3,port=COM3 error="a \"b\" \\c")");
    // In the port tag, comma, equals and space are escaped with a backslash. A backslash before
    // one of them is doubled, other backslashes stay as they are, and trailing backslashes are
    // dropped. An empty result leaves out the port tag entirely.
    QTest::newRow("port: comma, equals, space")
        << "rig A,1=b" << false << QStringList{"1"} << QString()
        << QByteArray(R"(kvt3,port=rig\ A\,1\=b value=1)");
    QTest::newRow("port: quote and backslash as they are")
        << R"(a"b\c)" << false << QStringList{"1"} << QString()
        << QByteArray(R"(kvt3,port=a"b\c value=1)");
    QTest::newRow("port: backslash before a comma, space, equals")
        << R"(a\,b\ c\=)" << false << QStringList{"1"} << QString()
        << QByteArray(R"(kvt3,port=a\\\,b\\\ c\\\= value=1)");
    QTest::newRow("port: backslashes at the end left out")
        << R"(a\b\\)" << false << QStringList{"1"} << QString()
        << QByteArray(R"(kvt3,port=a\b value=1)");
    QTest::newRow("port: nothing but a backslash")
        << R"(\)" << false << QStringList{"1"} << QString() << QByteArray("kvt3 value=1");
    QTest::newRow("port: line break") << "a\nb" << false << QStringList{"1"} << QString()
                                      << QByteArray(R"(kvt3,port=a\ b value=1)");
    QTest::newRow("port: UTF-8") << "ユニット" << false << QStringList{"1"} << QString()
                                 << QByteArray("kvt3,port=ユニット value=1");
    QTest::newRow("no port") << "" << false << QStringList{"1"} << QString()
                             << QByteArray("kvt3 value=1");
}

void TestRecording::influxLines()
{
    QFETCH(QString, port);
    QFETCH(bool, peak);
    QFETCH(QStringList, texts);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);
    const Kvt3Output::Row row{QDateTime::fromMSecsSinceEpoch(Ms0 + 215), texts, error};
    // Ms0 + 215 ms, times 1'000'000, gives the nanosecond time 1797494400215000000.
    const QByteArray time = " 1797494400215000000\n";
    QCOMPARE(Kvt3Output::influxLine(port, peak, row), expected + time);
    // No header, and line() gives the point without the port's tag (the
    // "no port" row has those bytes).
    QCOMPARE(Kvt3Output::header(Kvt3Output::Format::Influx, peak), QByteArray());
    QCOMPARE(Kvt3Output::line(Kvt3Output::Format::Influx, peak, row),
             Kvt3Output::influxLine({}, peak, row));
}

void TestRecording::influxTimeIsTheCsvTime()
{
    // The same rows through both writers: the point's time in ns is the CSV
    // time's ms, whatever the time's offset or milliseconds.
    const QList<QDateTime> times{
        QDateTime::currentDateTime(),
        QDateTime::currentDateTime().toOffsetFromUtc(-9000),
        QDateTime::fromMSecsSinceEpoch(Ms0 + 999, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(Ms0 + 1, Qt::OffsetFromUTC, 9 * 3600),
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
    };
    for (const QDateTime &time : times) {
        for (const Kvt3Output::Row &row :
             {Kvt3Output::Row{time, {"+0001.00"}, {}}, Kvt3Output::Row{time, {}, "line lost"}}) {
            const QByteArray csv = Kvt3Output::line(Kvt3Output::Format::Csv, false, row);
            // The CSV time is the first field, up to the first comma.
            const std::optional<Kvt3Output::Instant> instant
                = Kvt3Output::parseTimestamp(csv.left(csv.indexOf(',')));
            QVERIFY2(instant, csv.constData());
            const QByteArray point = Kvt3Output::influxLine(u"COM3", false, row);
            QVERIFY(point.endsWith('\n'));
            // The nanoseconds are the point's last space-separated token, with the newline
            // removed. The gap row checks the same rule for error points.
            const QByteArray ns = point.mid(point.lastIndexOf(' ') + 1).chopped(1);
            QCOMPARE(ns, QByteArray::number(instant->msecsSinceEpoch * 1'000'000));
        }
    }
}

void TestRecording::influxWrittenReadsBack()
{
    // Whatever the writer escapes, the reader undoes: ports, texts, gaps.
    const QStringList ports{"COM3", "rig A,1=b", R"(a\,b\ c)", "ユニット"};
    // Row 1 holds only texts, row 2 is a gap, row 3 has a text value and a text min, and row 4 has
    // an empty value text. Together these give the kinds "nxgxx" for every port.
    const QList<QStringList> readings{{"+0012.67", "+0012.70", "+0012.60"},
                                      {"a\"b\\c", "", "x=y, z"},
                                      {},
                                      {"+0012ﾃｽﾄ", "-0001.00", "OVER"},
                                      {"", "+0001.00", "+0000.00"}};
    QByteArray bytes;
    // Points for the four ports are interleaved at each time, Ms0 + i * 200, so the last is Ms0 +
    // 800.
    for (qsizetype i = 0; i < readings.size(); ++i) {
        for (const QString &port : ports) {
            const Kvt3Output::Row row{QDateTime::fromMSecsSinceEpoch(Ms0 + i * 200), readings.at(i),
                                      readings.at(i).isEmpty() ? "line lost" : ""};
            bytes += Kvt3Output::influxLine(port, true, row);
        }
    }
    // Feeding 5 bytes at a time splits escapes and multi-byte port names between feeds.
    const RecordingReader reader = readIn(bytes, 5, true);
    QCOMPARE(reader.status(), RecordingReader::Status::Reading);
    const Kvt3Recording::Recording &recording = reader.recording();
    QCOMPARE(recording.format, Kvt3Output::Format::Influx);
    QCOMPARE(recording.malformed, 0);
    QVERIFY(recording.peaks);
    QVERIFY(!recording.utc);
    QCOMPARE(recording.units.size(), size_t(ports.size()));
    for (size_t u = 0; u < recording.units.size(); ++u) {
        const Kvt3Recording::Series &series = recording.units[u];
        QCOMPARE(series.name, ports.at(qsizetype(u)));
        QCOMPARE(kindsOf(series), QByteArray("nxgxx"));
        QCOMPARE(series.times.front(), Ms0);
        QCOMPARE(series.times.back(), Ms0 + 800);
        QCOMPARE(series.values[0], 12.67);
        QCOMPARE(series.maxima[0], 12.7);
        // A text peak leaves NaN in its slot; a numeric peak beside it is still kept (-1 from
        // "-0001.00").
        QVERIFY(std::isnan(series.minima[3]));
        QCOMPARE(series.maxima[3], -1.0);
        QCOMPARE(series.maxima[4], 1.0);
        QVERIFY(std::isnan(series.maxima[1]) && std::isnan(series.minima[1]));
        QCOMPARE(series.texts.value(1), QStringLiteral("a\"b\\c"));
        QCOMPARE(series.texts.value(3), QStringLiteral("+0012ﾃｽﾄ"));
        // texts maps a reading's index to its text. contains(4) shows that the empty text is
        // stored, which sets it apart from a reading with no text.
        QCOMPARE(series.texts.value(4), QString());
        QVERIFY(series.texts.contains(4));
    }
}

// Only a QCoreApplication is created; nothing here needs widgets.
QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
