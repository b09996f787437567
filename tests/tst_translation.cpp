// The program's own texts in the user's language: which locale settings
// choose the Japanese translation, and that the window's fixed texts are the
// same whichever is installed. (The reasons and the COM list's tooltips in
// both languages: tst_port_reason, tst_port_list and their _ja twins.)
#include "button_keys.h"
#include "locale_run.h"
#include "translation.h"
#include "window_fixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QProcess>

#include <map>

namespace {

// Limit for the --probe child in languageFromTheLocale.
constexpr int WaitMs = 30'000;

// A text of the device library, as a child process worded it.
const char *const Probe = QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 does not exist");

// Every fixed text of the window, by control: captions, titles, field texts,
// list items and accessible names. The status line's description and the
// tooltips are left out: they are the texts that are translated.
std::map<QString, QStringList> fixedTexts(const TFormMain &form)
{
    // std::map orders the entries by object name, so describe() and the == comparison do not
    // depend on the order findChildren returns.
    std::map<QString, QStringList> texts;
    texts[form.objectName()] << form.windowTitle() << form.accessibleName();
    for (const QWidget *widget : form.findChildren<QWidget *>()) {
        // Unnamed widgets have no key to compare under, so they are skipped.
        if (widget->objectName().isEmpty())
            continue;
        QStringList &of = texts[widget->objectName()];
        // The accessible name always comes first, so for EditStatus, whose description is skipped,
        // value(1) is its shown text, which fixedTextsUnderEveryLocale reads.
        of << widget->accessibleName();
        if (widget != form.EditStatus)
            of << widget->accessibleDescription();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            of << button->text();
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            of << label->text();
        if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
            of << edit->text();
        if (const auto *box = qobject_cast<const QGroupBox *>(widget))
            of << box->title();
        if (const auto *list = qobject_cast<const QComboBox *>(widget)) {
            // Items are listed in order, so reordered items count as a difference.
            for (int i = 0; i < list->count(); ++i)
                of << list->itemText(i);
        }
    }
    return texts;
}

// Builds one line per control, its name and then its texts joined by " | ", for the failure
// message.
QString describe(const std::map<QString, QStringList> &texts)
{
    QStringList lines;
    for (const auto &[name, of] : texts)
        lines << name + QStringLiteral(": ") + of.join(QStringLiteral(" | "));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT
private slots:
    void languages();
    void languageFromTheLocale_data();
    void languageFromTheLocale();
    void fixedTextsUnderEveryLocale();
    void buttonToolTips_data();
    void buttonToolTips();
};

void TestTranslation::languages()
{
    // Japanese is the only translation shipped.
    QCOMPARE(Kvt3Translation::languages(), QStringList{"ja"});
}

void TestTranslation::languageFromTheLocale_data()
{
    // Each row gives the locale variables for the child through sessionLocale(): LC_ALL ranks
    // above LC_MESSAGES, which ranks above LANG, and LANGUAGE counts only when the locale is not C
    // or POSIX.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("LANG=ja_JP.UTF-8") << QStringList{"LANG=ja_JP.UTF-8"} << true;
    QTest::newRow("LANG=ja_JP") << QStringList{"LANG=ja_JP"} << true;
    QTest::newRow("LC_ALL beats LANG") << QStringList{"LANG=C", "LC_ALL=ja_JP.UTF-8"} << true;
    QTest::newRow("LC_MESSAGES beats LANG")
        << QStringList{"LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"} << true;
    QTest::newRow("LANGUAGE lists it first")
        << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=ja:en"} << true;
    QTest::newRow("nothing set") << QStringList{} << false;
    QTest::newRow("C") << QStringList{"LANG=C"} << false;
    QTest::newRow("C.UTF-8") << QStringList{"LANG=C.UTF-8"} << false;
    QTest::newRow("POSIX") << QStringList{"LANG=POSIX"} << false;
    QTest::newRow("LC_ALL=C in a Japanese session")
        << QStringList{"LANG=ja_JP.UTF-8", "LC_ALL=C"} << false;
    // As with gettext: the C locale keeps the program's own words.
    QTest::newRow("LANGUAGE under the C locale") << QStringList{"LANG=C", "LANGUAGE=ja"} << false;
    QTest::newRow("a language not translated") << QStringList{"LANG=de_DE.UTF-8"} << false;
    QTest::newRow("English") << QStringList{"LANG=en_US.UTF-8"} << false;
}

// The child process picks the language the way the programs do.
void TestTranslation::languageFromTheLocale()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, japanese);
    QProcess child;
    child.setProcessEnvironment(sessionLocale(environment));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test binary with --probe: main() then installs whatever translation the
    // environment chooses and prints the probe text, so the choice is made in a fresh process with
    // the environment already set.
    child.start(QCoreApplication::applicationFilePath(), {"--probe"});
    QVERIFY(child.waitForFinished(WaitMs));
    QCOMPARE(child.exitCode(), 0);
    // trimmed() drops the newline the child's printf adds.
    const QString worded = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QCOMPARE(worded,
             japanese ? QStringLiteral("/dev/ttyUSB0 が存在しません")
                      : QStringLiteral("/dev/ttyUSB0 does not exist"));
}

// The window's texts, fresh, after a failed check, connected and measuring.
void TestTranslation::fixedTextsUnderEveryLocale()
{
    if (QFileInfo::exists("/dev/ttyUSB0"))
        QSKIP("this machine has a /dev/ttyUSB0");
    // Builds a fresh window each call and records its texts in three states: new, after a failed
    // connect on COM5, and after connecting to the scripted unit's port and starting to measure.
    // It runs once untranslated and once under Japanese.
    const auto shown = [] {
        std::vector<std::map<QString, QStringList>> seen;
        WindowFixture f;
        seen.push_back(fixedTexts(*f.form));
        f.choosePort(5);
        // QVERIFY returns from the enclosing function with no value, which this vector-returning
        // lambda cannot do, so setup failures stop the run with qFatal instead.
        if (f.connect())
            qFatal("COM5 connected");
        seen.push_back(fixedTexts(*f.form));
        f.choosePort(f.unit->comNumber());
        if (!f.connectAndStart())
            qFatal("the check or the start failed");
        seen.push_back(fixedTexts(*f.form));
        return seen;
    };
    const auto english = shown();
    std::vector<std::map<QString, QStringList>> japanese;
    {
        const auto translation = Kvt3Translation::install(QLocale(QLocale::Japanese));
        QVERIFY(translation);
        // Shows that the Japanese catalogue is really loaded, so identical window texts cannot
        // come from a translation that never took effect.
        QCOMPARE(QCoreApplication::translate("Kvt3PortMap", Probe).arg("/dev/ttyUSB0"),
                 QStringLiteral("/dev/ttyUSB0 が存在しません"));
        japanese = shown();
    }
    QCOMPARE(japanese.size(), english.size());
    // Confirms that the failed-check and measuring states were actually reached, by the status
    // text each one shows.
    QCOMPARE(english.at(1).at("EditStatus").value(1), StatusText::PortNotFound);
    QCOMPARE(english.at(2).at("EditStatus").value(1), StatusText::Measuring);
    // Every state must match the English one exactly; on a mismatch both dumps are printed,
    // separated by "---".
    for (size_t i = 0; i < english.size(); ++i)
        QVERIFY2(japanese.at(i) == english.at(i),
                 qPrintable(describe(english.at(i)) + "\n---\n" + describe(japanese.at(i))));
}

void TestTranslation::buttonToolTips_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("japanese");
    QTest::newRow("QuitBtn") << "QuitBtn"
                             << "Quit (Alt+Q)"
                             << "終了 (Alt+Q)";
    QTest::newRow("CheckBtn") << "CheckBtn"
                              << "Connection check (Alt+C)"
                              << "接続確認 (Alt+C)";
    QTest::newRow("ButtonStart") << "ButtonStart"
                                 << "Start or stop measurement (Alt+M)"
                                 << "計測の開始・停止 (Alt+M)";
    QTest::newRow("ButtonShiftON") << "ButtonShiftON"
                                   << "Set the temporary zero shift (Alt+Z)"
                                   << "一時的ゼロシフトを設定 (Alt+Z)";
    QTest::newRow("ButtonShiftOFF") << "ButtonShiftOFF"
                                    << "Release the temporary zero shift (Alt+X)"
                                    << "一時的ゼロシフトを解除 (Alt+X)";
    QTest::newRow("ButtonReadSetting") << "ButtonReadSetting"
                                       << "Read the measurement rate (Alt+R)"
                                       << "計測周波数を読出し (Alt+R)";
    QTest::newRow("ButtonWriteSetting") << "ButtonWriteSetting"
                                        << "Write the measurement rate chosen in the list (Alt+W)"
                                        << "リストで選んだ計測周波数を設定 (Alt+W)";
    QTest::newRow("ButtonPeakHoldON") << "ButtonPeakHoldON"
                                      << "Start peak hold (Alt+P)"
                                      << "ピークホールドを開始 (Alt+P)";
    QTest::newRow("ButtonPeakHoldOFF") << "ButtonPeakHoldOFF"
                                       << "Stop peak hold (Alt+O)"
                                       << "ピークホールドを停止 (Alt+O)";
    QTest::newRow("ButtonPeakHoldReset") << "ButtonPeakHoldReset"
                                         << "Reset the held peak values (Alt+E)"
                                         << "ホールド中のピーク値をリセット (Alt+E)";
}

// The buttons' tooltips are the program's own words: Japanese in a Japanese
// window, English otherwise; the key is named as Qt names it in both. Their
// captions are the window's fixed texts (fixedTextsUnderEveryLocale).
void TestTranslation::buttonToolTips()
{
    QFETCH(QString, button);
    QFETCH(QString, english);
    QFETCH(QString, japanese);
    // Ten keys and ten data rows: a button given a key without a row here makes this count fail.
    QCOMPARE(qsizetype(ButtonKeys::keys().size()), qsizetype(10));
    // Each call builds a new window, so its tooltips come from whatever translation is installed
    // at that moment; a missing button yields a text that fails the comparison and names the
    // button.
    const auto toolTip = [&] {
        WindowFixture f;
        const auto *widget = f.form->findChild<QAbstractButton *>(button);
        return widget ? widget->toolTip() : QStringLiteral("no button %1").arg(button);
    };
    QCOMPARE(toolTip(), english);
    // Installed after the English check and kept until the function returns.
    const auto translation = Kvt3Translation::install(QLocale(QLocale::Japanese));
    QVERIFY(translation);
    QCOMPARE(toolTip(), japanese);
}

// A custom main instead of QTEST_MAIN, so that the same binary can serve as the --probe child.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Probe mode only with exactly one argument, --probe; any other command line goes to qExec.
    if (argc == 2 && qstrcmp(argv[1], "--probe") == 0) {
        // No locale is given, so the choice is left to install() and the environment, as it is in
        // the programs.
        const auto translation = Kvt3Translation::install();
        std::printf("%s\n",
                    qPrintable(QCoreApplication::translate("Kvt3PortMap", Probe)
                                   .arg(QStringLiteral("/dev/ttyUSB0"))));
        return 0;
    }
    TestTranslation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translation.moc"
