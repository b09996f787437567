// kvt3-plot in the user's language: its help, messages and window texts are
// Japanese under ja_JP.UTF-8 and English under the C locale, while what it
// writes for programs (the CSV export) is the same under both.
#include "exporter.h"
#include "locale_run.h"
#include "plot_widget.h"
#include "plot_window.h"
#include "recording_source.h"
#include "translation.h"

#include <QAction>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

namespace {

// Runs the kvt3-plot binary at the path the build defines, with the given environment assignments
// and arguments; messages() reads err, exitCode and out from the returned LocaleRun.
LocaleRun runPlot(const QStringList &locale, const QStringList &args)
{
    return runInLocale(QStringLiteral(KVT3_PLOT_PATH), locale, args);
}

const QStringList Japanese{QStringLiteral("LANG=ja_JP.UTF-8")};
// The English runs use C.UTF-8, not plain C, so the UTF-8 locale stays the same and only the
// language differs from the Japanese runs.
const QStringList English{QStringLiteral("LANG=C.UTF-8")};

// Four rows: the second has no readings, which counts as failed, and the third has a non-numeric
// value, which counts as not a number. That leaves 1 and 2.5 as numbers, giving mean 1.75 and std
// dev sqrt((0.75² + 0.75²) / 1) = 1.0606602, as windowTexts() expects.
constexpr char Recording[] = "time,value,max,min\n"
                             "2026-12-16T10:00:00.000+01:00,+0001.00,+0001.00,+0001.00\n"
                             "2026-12-16T10:00:00.200+01:00,,,\n"
                             "2026-12-16T10:00:00.400+01:00,ﾃｽﾄ,+0001.00,+0001.00\n"
                             "2026-12-16T10:00:00.600+01:00,+0002.50,+0002.50,+0001.00\n";

// The texts of the window's tool bar, in order.
QStringList toolBarTexts(const PlotWindow &window)
{
    QStringList texts;
    // Separators and actions without text are skipped, and each entry joins text and tool tip as
    // "text | tip" so both get checked for translation.
    for (const QAction *action : window.findChild<QToolBar *>()->actions()) {
        if (!action->isSeparator() && !action->text().isEmpty())
            texts << action->text() + QStringLiteral(" | ") + action->toolTip();
    }
    return texts;
}

bool hasJapanese(const QString &text)
{
    // True if any character is kana (U+3040–U+30FF) or a CJK unified ideograph (U+4E00–U+9FFF).
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QChar(0x3040) && c <= QChar(0x30ff))
            || (c >= QChar(0x4e00) && c <= QChar(0x9fff));
    });
}

} // namespace

class TestPlotLanguage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messages_data();
    void messages();
    void windowTexts();
    void csvExportIsTheSameUnderEveryLocale();

private:
    QString path(const QString &name) const { return m_files.filePath(name); }

    // The files live for the whole test object: notes.txt from initTestCase, and run.csv from
    // windowTexts.
    QTemporaryDir m_files;
};

void TestPlotLanguage::initTestCase()
{
    QVERIFY(m_files.isValid());
    QVERIFY2(QFile::exists(KVT3_PLOT_PATH), "kvt3-plot is not built");
    // Plain text whose first line is not the CSV header, used by the "not a recording" rows.
    QFile junk(path("notes.txt"));
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("shopping list\nmilk\n") > 0);
}

void TestPlotLanguage::messages_data()
{
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // how stdout starts
    QTest::addColumn<QString>("err"); // stderr, whole
    const QString notes = path("notes.txt");
    QTest::newRow("help, ja_JP.UTF-8")
        << Japanese << QStringList{"--help"} << 0
        << "使い方: kvt3-plot [--window DURATION] [--export FILE.png|FILE.svg [--size WxH]] "
           "[FILE | -]\n\nkvt3ctl record の記録"
        << "";
    QTest::newRow("help, C.UTF-8")
        << English << QStringList{"--help"} << 0
        << "Usage: kvt3-plot [--window DURATION] [--export FILE.png|FILE.svg [--size WxH]] "
           "[FILE | -]\n\nShows the trend"
        << "";
    // LC_ALL overrides LANG, so the help must come out in English even in a Japanese session.
    QTest::newRow("help, LC_ALL=C in a Japanese session")
        << QStringList{"LANG=ja_JP.UTF-8", "LC_ALL=C"} << QStringList{"--help"} << 0
        << "Usage: kvt3-plot"
        << "";
    // A bad option value exits with 2 and ends with a pointer to --help, in the session's
    // language.
    QTest::newRow("usage error, ja_JP.UTF-8")
        << Japanese << QStringList{"--window", "soon"} << 2 << ""
        << "kvt3-plot: --window soon: 10s、1min、1h、all のような時間幅ではありません\n"
           "kvt3-plot --help を参照してください。\n";
    QTest::newRow("usage error, C.UTF-8")
        << English << QStringList{"--window", "soon"} << 2 << ""
        << "kvt3-plot: --window soon: not a duration such as 10s, 1min, 1h or all\n"
           "Try kvt3-plot --help.\n";
    QTest::newRow("not a recording, ja_JP.UTF-8")
        << Japanese << QStringList{"--export", path("n.png"), notes} << 2 << ""
        << "kvt3-plot: " + notes
            + " は記録ではありません: 最初の行が CSV 記録のヘッダーではありません\n";
    QTest::newRow("not a recording, C.UTF-8")
        << English << QStringList{"--export", path("n.png"), notes} << 2 << ""
        << "kvt3-plot: " + notes
            + " is not a recording: its first line is not the header of a CSV recording\n";
    // The temporary directory itself is given as FILE, so reading fails because it is a folder.
    QTest::newRow("cannot read, ja_JP.UTF-8")
        << Japanese << QStringList{"--export", path("n.png"), m_files.path()} << 2 << ""
        << "kvt3-plot: " + m_files.path() + " を読めません: フォルダーです\n";
    QTest::newRow("cannot read, C.UTF-8")
        << English << QStringList{"--export", path("n.png"), m_files.path()} << 2 << ""
        << "kvt3-plot: cannot read " + m_files.path() + ": it is a folder\n";
}

void TestPlotLanguage::messages()
{
    QFETCH(QStringList, locale);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const LocaleRun run = runPlot(locale, args);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
    // Only the first out.size() characters of stdout are compared; for the error rows out is
    // empty, so stdout is not checked at all.
    QCOMPARE(QString::fromUtf8(run.out).left(out.size()), out);
}

// The window's own texts: English as written, Japanese with the translation
// the program installs under a Japanese locale.
void TestPlotLanguage::windowTexts()
{
    QFile file(path("run.csv"));
    // The file is closed before RecordingSource opens it so that the written bytes are in the
    // file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(Recording) > 0);
    file.close();
    RecordingSource source;
    QVERIFY(source.open(file.fileName()));
    // Each call builds a new PlotWindow, so the second call reads texts created after the Japanese
    // translation is installed.
    const auto shown = [&] {
        PlotWindow window(source, "run.csv", 0);
        return std::tuple(toolBarTexts(window), window.statisticsText(), window.stateText(),
                          window.chart()->accessibleName(), window.windowTitle());
    };
    const auto [english, statistics, state, name, title] = shown();
    // Only the first tool-bar entry is compared word for word; the others are checked for Japanese
    // characters once translated.
    QCOMPARE(english.value(0),
             QStringLiteral("Follow | Follow the newest readings, or pause (Space)"));
    QCOMPARE(statistics,
             QStringLiteral("readings 3, failed 1, not a number 1, min 1, max 2.5, "
                            "mean 1.75, std dev 1.0606602"));
    QCOMPARE(state, QStringLiteral("following | 4 rows"));
    QCOMPARE(name, QStringLiteral("Trend chart"));
    // The result is held in a local for the rest of the test, and the window built after this must
    // show Japanese.
    const auto translation = Kvt3Translation::install(QLocale(QLocale::Japanese, QLocale::Japan));
    QVERIFY(translation);
    const auto [japanese, statisticsJa, stateJa, nameJa, titleJa] = shown();
    // The same count ensures no action lost its text under the translation, and the loop requires
    // Japanese in every entry.
    QCOMPARE(japanese.size(), english.size());
    for (const QString &text : japanese)
        QVERIFY2(hasJapanese(text), qPrintable(text));
    QCOMPARE(japanese.value(0), QStringLiteral("追従 | 最新の値に追従、または一時停止 (Space)"));
    QCOMPARE(statisticsJa,
             QStringLiteral("読み取り 3、失敗 1、数値でない値 1、最小 1、最大 2.5、"
                            "平均 1.75、標準偏差 1.0606602"));
    QCOMPARE(stateJa, QStringLiteral("追従中 | 4 行"));
    QCOMPARE(nameJa, QStringLiteral("トレンドグラフ"));
    // The file's name and the program's: the same in every language.
    QCOMPARE(titleJa, title);
    QCOMPARE(title, QStringLiteral("run.csv - kvt3-plot"));
}

// The export of the visible range is data for other programs: kvt3ctl's
// header and rows, whatever the language of the window.
void TestPlotLanguage::csvExportIsTheSameUnderEveryLocale()
{
    // The reader is fed the recording bytes directly, without a file or a window.
    Kvt3Recording::RecordingReader reader;
    reader.feed(Recording);
    const Kvt3Recording::Recording &recording = reader.recording();
    ChartView view;
    // From the first to the last timestamp, so all four rows fall in the exported range.
    view.from = recording.firstTime();
    view.to = recording.lastTime();
    const QByteArray english = Exporter::csv(recording, view);
    QVERIFY2(english.startsWith("time,value,max,min\n"), english.constData());
    // Five newlines: the header plus all four rows, including the failed and the non-numeric one.
    QCOMPARE(english.count('\n'), 5);
    const auto translation = Kvt3Translation::install(QLocale(QLocale::Japanese, QLocale::Japan));
    QVERIFY(translation);
    // The bytes must match exactly what was exported before the Japanese translation was
    // installed.
    QCOMPARE(Exporter::csv(recording, view), english);
}

QTEST_MAIN(TestPlotLanguage)
#include "tst_plot_language.moc"
