// Why a port will not open, in the status line's tooltip and accessible
// description: the status text stays "CommPort が見つかりません", the reason
// names the device and what to do, the kvt3.serial log says the same, and the
// next good check clears it.
//
// The permission cases run the window as nobody (this binary again with
// --probe, through setpriv) against a device node the test makes for it.
// The terminal cases run it again with a pty of the test's own as its
// controlling terminal, to see that nothing reaches /dev/tty.
//
// It runs under the C locale and, as tst_port_reason_ja, under ja_JP.UTF-8:
// the reason is then Japanese, the status line and the log are not.
#include "comm_port_driver.h"
#include "port_holder.h"
#include "serial_log_capture.h"
#include "test_language.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 30'000;

// The words a tooltip shows: it is rich text, so that it wraps by itself,
// with its commands glued by no-break spaces and word joiners.
QString shownText(const QString &toolTip)
{
    QTextDocument doc;
    doc.setHtml(toolTip);
    return doc.toPlainText().remove(QChar(0x2060)).replace(QChar(QChar::Nbsp), u' ');
}

// The window's check on COM3, the port it offers first, as whoever runs this;
// prints the status line, then the words of its tooltip and its accessible
// description, each as one line.
int probe()
{
    const std::unique_ptr<TFormMain> form = WindowFixture::makeForm();
    form->show();
    form->CheckBtn->click();
    for (const QString &text : {form->EditStatus->text(), shownText(form->EditStatus->toolTip()),
                                form->EditStatus->accessibleDescription()})
        std::printf("%s\n", QString(text).replace('\n', QLatin1String("\\n")).toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestPortReason : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reasonInTheTooltip_data();
    void reasonInTheTooltip();
    void permissionDenied_data();
    void permissionDenied();
    void terminalIsNoPort_data();
    void terminalIsNoPort();

private:
    QString tooltip() const { return shownText(f->form->EditStatus->toolTip()); }

    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<QProcess> holder;
};

void TestPortReason::initTestCase()
{
    SerialLogCapture::start();
}

void TestPortReason::init()
{
    f = std::make_unique<WindowFixture>();
    SerialLogCapture::clear();
}

void TestPortReason::cleanup()
{
    if (holder && holder->state() != QProcess::NotRunning) {
        holder->kill();
        holder->waitForFinished(WaitMs);
    }
    holder.reset();
    f.reset();
}

void TestPortReason::reasonInTheTooltip_data()
{
    QTest::addColumn<QString>("cause");
    // @dev: the pty, @link: COM link, @pid: holder
    QTest::addColumn<QStringList>("expected"); // in English, as logged
    QTest::addColumn<QStringList>("japanese");
    QTest::newRow("missing, fixed table")
        << "COM5"
        << QStringList{"cannot open COM5: COM5 maps to /dev/ttyUSB0, which does not exist",
                       "plug the adapter in"}
        << QStringList{"COM5 を開けません: COM5 は /dev/ttyUSB0 に割り当てられていますが、"
                       "/dev/ttyUSB0 が存在しません",
                       "アダプタを接続するか、そのデバイスの COM 番号を選んでください"
                       "（ls -l /dev/serial/by-id）"};
    QTest::newRow("missing, dangling link")
        << "dangling"
        << QStringList{"COM3 maps to @gone through the link @link, and it does not "
                       "exist"}
        << QStringList{"COM3 を開けません: COM3 はリンク @link 経由で @gone に割り当てられて"
                       "いますが、@gone が存在しません"};
    QTest::newRow("held by another program")
        << "flock"
        << QStringList{"cannot open COM3 (@dev): it is held by another program: "
                       "tst_port_reason (pid @pid)",
                       "end that program"}
        << QStringList{"COM3 (@dev) を開けません: 他のプログラムが使用中です: "
                       "tst_port_reason (pid @pid)",
                       "そのプログラムを終了するかポートを閉じさせてから、もう一度試してください"};
    QTest::newRow("exclusive mode")
        << "exclusive"
        << QStringList{"cannot open COM3 (@dev): it is held by another program in "
                       "exclusive mode: tst_port_reason (pid @pid)"}
        << QStringList{"COM3 (@dev) を開けません: 他のプログラムが排他モードで使用中です: "
                       "tst_port_reason (pid @pid)"};
}

void TestPortReason::reasonInTheTooltip()
{
    QFETCH(QString, cause);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, japanese);
    QVERIFY(f->unit->isReady());
    const QString device = f->unit->link().slavePath();
    const QString gone = QFileInfo(f->unit->linkPath()).dir().filePath("unplugged");
    if (cause == "COM5") {
        if (QFileInfo::exists("/dev/ttyUSB0"))
            QSKIP("this machine has a /dev/ttyUSB0");
        f->choosePort(5);
    } else if (cause == "dangling") {
        QVERIFY(QFile::remove(f->unit->linkPath()));
        QVERIFY(QFile::link(gone, f->unit->linkPath()));
    } else {
        holder = startHolder(cause, device);
        QVERIFY(holder);
    }
    // A good check first: its tooltip is empty, and a failure sets one.
    if (cause == "COM5") {
        f->choosePort(f->unit->comNumber());
        QVERIFY(f->connect());
        f->form->ClosePort();
        f->form->SetIdleControls();
        f->choosePort(5);
    }
    QCOMPARE(tooltip(), QString());

    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->unit->received().isEmpty() || cause == "COM5");
    const QString pid = holder ? QString::number(holder->processId()) : QString();
    const auto filledIn = [&](QString text) {
        text.replace("@dev", device).replace("@link", f->unit->linkPath()).replace("@gone", gone);
        return text.replace("@pid", pid);
    };
    for (const QString &text : TestLanguage::japanese() ? japanese : expected)
        QVERIFY2(TestLanguage::says(tooltip(), filledIn(text)), qPrintable(tooltip()));
    // One text for a screen reader, the tooltip's words, and the log's line,
    // which is English under every locale.
    const QString description = f->form->EditStatus->accessibleDescription();
    QVERIFY2(!description.contains('\n'), qPrintable(description));
    QCOMPARE(description, tooltip());
    {
        const QStringList log = SerialLogCapture::messages();
        if (!TestLanguage::japanese())
            QVERIFY2(!log.filter(description).isEmpty(), qPrintable(log.join('\n')));
        for (const QString &text : expected)
            QVERIFY2(!log.filter(filledIn(text)).isEmpty(), qPrintable(log.join('\n')));
    }

    // Put right, the next check works and clears both.
    if (cause == "COM5") {
        f->choosePort(f->unit->comNumber());
    } else if (cause == "dangling") {
        QVERIFY(QFile::remove(f->unit->linkPath()));
        QVERIFY(QFile::link(device, f->unit->linkPath()));
    } else {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(WaitMs));
        QVERIFY(QTest::qWaitFor([&] { return !f->unit->link().isExclusive(); }, WaitMs));
    }
    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(tooltip(), QString());
    QCOMPARE(f->form->EditStatus->accessibleDescription(), QString());
}

void TestPortReason::permissionDenied_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("regid"); // the probe's group
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("japanese");
    QTest::newRow("another group owns the node")
        << "root" << 0600 << "65534"
        << QStringList{"the device belongs to root:root with mode 0600, not to the dialout group",
                       " a udev rule should give it GROUP=\"dialout\""}
        << QStringList{"デバイスの所有者は root:root、モードは 0600 で、シリアルポートに通常"
                       "設定される dialout グループではありません",
                       "udev ルールで GROUP=\"dialout\", MODE=\"0660\" を設定してください"};
    QTest::newRow("not in the dialout group")
        << "dialout" << 0660 << "65534"
        << QStringList{"your user must be in the dialout group, and nobody is not in it",
                       "sudo adduser nobody dialout, then log in again"}
        << QStringList{"dialout グループに入っている必要がありますが、nobody は入っていません",
                       "sudo adduser nobody dialout を実行してから、再度ログインしてください"};
    // nobody's own group is nogroup; a session without it has not logged in
    // again since.
    QTest::newRow("in the group, not logged in again")
        << "nogroup" << 0660 << "65533"
        << QStringList{"nobody is in the nogroup group, but this session started before that",
                       " log out and in again"}
        << QStringList{"nobody は nogroup グループに入っていますが、このセッションはその前に"
                       "始まったため",
                       "一度ログアウトして、再度ログインしてください（または newgrp nogroup"};
}

void TestPortReason::permissionDenied()
{
    QFETCH(QString, group);
    QFETCH(int, mode);
    QFETCH(QString, regid);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, japanese);
    if (::geteuid() != 0)
        QSKIP("needs root: the probe runs as nobody");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs setpriv to run the probe as nobody");
    const struct group *entry = ::getgrnam(group.toLocal8Bit().constData());
    if (!entry)
        QSKIP(qPrintable(QStringLiteral("no group %1 on this machine").arg(group)));

    // A node for the pty at the other end of the scripted unit, that nobody
    // may not open, and a config folder nobody can read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                      | QFile::ExeGroup));
    struct stat pty
    {
    };
    QVERIFY(::stat(QFile::encodeName(f->unit->link().slavePath()).constData(), &pty) == 0);
    const QString node = dir.filePath("ttyUSB9");
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | mode_t(mode), pty.st_rdev) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot make a device node: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    QVERIFY(::chown(QFile::encodeName(node).constData(), 0, entry->gr_gid) == 0);
    QVERIFY(::chmod(QFile::encodeName(node).constData(), mode_t(mode)) == 0);
    const QString links = dir.filePath("KVT3_Demo/ports");
    QVERIFY(QDir().mkpath(links));
    for (const QString &folder : {dir.filePath("KVT3_Demo"), links})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(QFile::link(node, links + "/COM3"));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_RUNTIME_DIR");
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start("setpriv",
                {"--reuid=65534", "--regid=" + regid, "--clear-groups", "--",
                 QCoreApplication::applicationFilePath(), "--probe"});
    QVERIFY(probe.waitForFinished(WaitMs));
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(0), StatusText::PortNotFound);
    const QString reason = lines.at(1);
    // The probe inherits this test's locale.
    const QString denied
        = TestLanguage::pick("cannot open COM3 (" + node + "): permission denied; ",
                             "COM3 (" + node
                                 + ") を開けません: アクセスが拒否"
                                   "されました。");
    QVERIFY2(TestLanguage::startsWith(reason, denied), qPrintable(reason));
    for (const QString &text : TestLanguage::japanese() ? japanese : expected)
        QVERIFY2(TestLanguage::says(reason, text), qPrintable(reason));
    QCOMPARE(lines.at(2), reason);
    QVERIFY2(!reason.contains("\\n"), qPrintable(reason));
    QVERIFY(f->unit->received().isEmpty());
}

void TestPortReason::terminalIsNoPort_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // in English, as logged
    QTest::addColumn<QString>("japanese");
    QTest::newRow("/dev/tty") << "/dev/tty"
                              << "is the controlling terminal, not a serial port"
                              << "は制御端末で、シリアルポートではありません";
    QTest::newRow("/dev/ptmx") << "/dev/ptmx"
                               << "is the pseudo-terminal multiplexer, not a serial port"
                               << "は疑似端末のマルチプレクサで、シリアルポートではありません";
}

void TestPortReason::terminalIsNoPort()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QString, japanese);
    QVERIFY(f->unit->isReady());
    const QString device = f->unit->link().slavePath();
    if (!QFileInfo::exists(target))
        QSKIP(qPrintable(target + " does not exist here"));
    // /dev/ptmx is a link to pts/ptmx on some systems.
    const QString refused = QFileInfo(target).canonicalFilePath() + ' ' + reason;
    const QString shown
        = QFileInfo(target).canonicalFilePath() + ' ' + TestLanguage::pick(reason, japanese);
    QVERIFY(QFile::remove(f->unit->linkPath()));
    QVERIFY(QFile::link(target, f->unit->linkPath()));

    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->boxes->seen().isEmpty());
    QVERIFY2(TestLanguage::says(f->form->EditStatus->toolTip(), shown), qPrintable(tooltip()));
    const QStringList log = SerialLogCapture::messages();
    QVERIFY2(!log.filter(refused).isEmpty(), qPrintable(log.join('\n')));
    QVERIFY2(log.filter(QRegularExpression("^TX | open at ")).isEmpty(),
             qPrintable(log.join('\n')));

    // The same check in a process whose controlling terminal is a pty of the
    // test's own: whatever reached /dev/tty would come out at its master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(master >= 0);
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray slave = ::ptsname(master);
    // Held open here too, so that the probe's exit does not hang the pty up.
    const int held = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.qpa.*=false;kvt3.serial.debug=true");
    probe.setProcessEnvironment(env);
    probe.setChildProcessModifier([slave] {
        if (::setsid() < 0)
            ::_exit(97);
        const int terminal = ::open(slave.constData(), O_RDWR);
        if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
            ::_exit(98);
        ::close(terminal);
    });
    probe.start(QCoreApplication::applicationFilePath(), {"--probe"});
    const bool finished = probe.waitForFinished(WaitMs);
    if (!finished) {
        probe.kill();
        probe.waitForFinished(WaitMs);
    }
    // Showing that nothing came means watching for a while.
    pollfd watch{.fd = master, .events = POLLIN, .revents = 0};
    QByteArray written(64, '\0');
    const qint64 got = ::poll(&watch, 1, 500) > 0 ? ::read(master, written.data(), 64) : 0;
    written.truncate(int(qMax(got, qint64(0))));
    QVERIFY2(
        written.isEmpty(),
        qPrintable("the probe wrote to its controlling terminal: " + written.toPercentEncoding()));
    const QByteArray probeLog = probe.readAllStandardError();
    QVERIFY2(finished, probeLog.constData());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(0), StatusText::PortNotFound);
    QVERIFY2(TestLanguage::says(lines.at(1), shown), qPrintable(lines.at(1)));
    QVERIFY2(QString::fromUtf8(probeLog).contains(refused), probeLog.constData());
    QVERIFY(f->unit->received().isEmpty());

    // Put right, the next check works and clears the reason.
    QVERIFY(QFile::remove(f->unit->linkPath()));
    QVERIFY(QFile::link(device, f->unit->linkPath()));
    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(tooltip(), QString());
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return holdPort(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 2 && qstrcmp(argv[1], "--probe") == 0) {
        QApplication app(argc, argv);
        TestLanguage::install();
        return probe();
    }
    QApplication app(argc, argv);
    TestLanguage::install();
    TestPortReason test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_reason.moc"
