// kvt3ctl under the user's locale, against the simulated unit (kvt3-unit-sim
// as a real process on a real pseudo-terminal): its messages and help are
// Japanese under ja_JP.UTF-8 and English under the C locale, while what it
// writes for programs, the data and the exit codes, is the same under both.
#include "ctl_units.h"
#include "locale_run.h"
#include "sim_process.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Com = 7;

// kvt3ctl runs as a user runs it: the simulated unit answers ahead of a busy
// machine's other work (sim_process), and a reply that reached the line in
// time is taken even when kvt3ctl itself is woken late.
LocaleRun runCtl(const QStringList &locale, const QStringList &args)
{
    return runInLocale(QStringLiteral(KVT3CTL_PATH), locale, args);
}

const QStringList Japanese{QStringLiteral("LANG=ja_JP.UTF-8")};
const QStringList English{QStringLiteral("LANG=C.UTF-8")};

// A JSON Lines record's keys, line by line; a CSV one's first line and the
// number of fields of each line.
QStringList shape(const QByteArray &out, bool jsonl)
{
    QStringList shapes;
    const QList<QByteArray> lines = out.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (jsonl)
            shapes << QJsonDocument::fromJson(lines.at(i)).object().keys().join(',');
        else
            shapes << (i == 0 ? QString::fromUtf8(lines.at(i))
                              : QString::number(lines.at(i).count(',') + 1));
    }
    return shapes;
}

} // namespace

class TestKvt3CtlLanguage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messages_data();
    void messages();
    void help();
    void dataIsTheSameUnderEveryLocale_data();
    void dataIsTheSameUnderEveryLocale();

private:
    QTemporaryDir m_config;
};

void TestKvt3CtlLanguage::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY2(QFile::exists(KVT3CTL_PATH), "kvt3ctl is not built");
    // kvt3ctl and the unit find COMn through this folder only.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(m_config.path() + "/KVT3_Demo/ports"));
}

void TestKvt3CtlLanguage::messages_data()
{
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // stderr, whole
    // Without a link, COM20 is the fixed table's /dev/ttyACM7.
    const QStringList missing{"--port", "COM20", "check"};
    QTest::newRow("port missing, ja_JP.UTF-8")
        << Japanese << missing << 3
        << "kvt3ctl: COM20 を開けません: COM20 は /dev/ttyACM7 に割り当てられていますが、"
           "/dev/ttyACM7 が存在しません。アダプタを接続するか、そのデバイスの COM 番号を選んで"
           "ください（ls -l /dev/serial/by-id）\n";
    const QString missingInEnglish
        = "kvt3ctl: cannot open COM20: COM20 maps to /dev/ttyACM7, which does not exist; plug "
          "the adapter in, or pick the COM number of its device (ls -l /dev/serial/by-id)\n";
    QTest::newRow("port missing, C.UTF-8") << English << missing << 3 << missingInEnglish;
    QTest::newRow("port missing, LC_ALL=C in a Japanese session")
        << QStringList{"LANG=ja_JP.UTF-8", "LC_ALL=C"} << missing << 3 << missingInEnglish;
    QTest::newRow("port missing, nothing set") << QStringList{} << missing << 3 << missingInEnglish;

    const QStringList badBaud{"--baud", "1200", "check"};
    QTest::newRow("usage error, ja_JP.UTF-8")
        << Japanese << badBaud << 2
        << "kvt3ctl: --baud には 115200 か 38400 を指定してください（\"1200\" は使えません）"
           "（kvt3ctl --help を参照）\n";
    QTest::newRow("usage error, C.UTF-8")
        << English << badBaud << 2
        << "kvt3ctl: --baud needs 115200 or 38400, not \"1200\" (see kvt3ctl --help)\n";
}

void TestKvt3CtlLanguage::messages()
{
    QFETCH(QStringList, locale);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    if (QFileInfo::exists("/dev/ttyACM7"))
        QSKIP("this machine has a /dev/ttyACM7");
    const LocaleRun run = runCtl(locale, args);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, expected);
}

void TestKvt3CtlLanguage::help()
{
    const LocaleRun japanese = runCtl(Japanese, {"--help"});
    QCOMPARE(japanese.exitCode, 0);
    QVERIFY2(japanese.out.startsWith("使い方: kvt3ctl [--port COMn | --device PATH]"),
             japanese.out.constData());
    QVERIFY2(japanese.out.contains("  check             ユニットのバージョンを表示します"),
             japanese.out.constData());
    const LocaleRun english = runCtl(English, {"--help"});
    QCOMPARE(english.exitCode, 0);
    QVERIFY2(english.out.startsWith("Usage: kvt3ctl [--port COMn | --device PATH]"),
             english.out.constData());
    // The options and commands are the same words in both.
    for (const char *word : {"--port COMn", "--reconnect", "peak start|stop|reset",
                             "time,value,max,min", "\"max_number\""})
        QVERIFY2(japanese.out.contains(word) && english.out.contains(word), word);
}

void TestKvt3CtlLanguage::dataIsTheSameUnderEveryLocale_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("jsonl") << "jsonl";
}

void TestKvt3CtlLanguage::dataIsTheSameUnderEveryLocale()
{
    QFETCH(QString, format);
    SimProcess sim;
    QVERIFY2(sim.start({.com = Com, .linkDir = m_config.path() + "/KVT3_Demo/ports"}),
             qPrintable(sim.errorString()));
    const QStringList args{"--port",   QStringLiteral("COM%1").arg(Com),
                           "record",   "--peak",
                           "--count",  "2",
                           "--format", format,
                           "--summary"};
    // Its start check or a reading that the kernel held runs again (runChecked).
    const CtlRun japanese
        = runChecked(QStringLiteral(KVT3CTL_PATH), args, sim, sessionLocale(Japanese));
    QVERIFY2(japanese.exitCode == 0, japanese.err.constData());
    const CtlRun english
        = runChecked(QStringLiteral(KVT3CTL_PATH), args, sim, sessionLocale(English));
    QVERIFY2(english.exitCode == 0, english.err.constData());

    const bool jsonl = format == "jsonl";
    QCOMPARE(shape(japanese.out, jsonl), shape(english.out, jsonl));
    if (jsonl) {
        QCOMPARE(shape(english.out, jsonl).first(),
                 QString("max,max_number,min,min_number,number,time,value"));
    } else {
        QCOMPARE(english.out.split('\n').first(), QByteArray("time,value,max,min"));
    }
    QCOMPARE(japanese.out.count('\n'), english.out.count('\n'));
    // The messages are not data: they follow the locale.
    QVERIFY2(japanese.err.contains("kvt3ctl: 読み取り回数: 2\n"), qPrintable(japanese.err));
    QVERIFY2(japanese.err.contains("kvt3ctl: 失敗した読み取り: 0\n"), qPrintable(japanese.err));
    QVERIFY2(english.err.contains("kvt3ctl: readings: 2\n"), qPrintable(english.err));
    QVERIFY2(japanese.err.contains(": KVT3 ユニット、バージョン 1.02"), qPrintable(japanese.err));
}

QTEST_GUILESS_MAIN(TestKvt3CtlLanguage)
#include "tst_kvt3ctl_language.moc"
