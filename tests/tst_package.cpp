// The Debian package as CPack builds it from this build tree: control fields,
// contents, and the desktop entry and AppStream metainfo it installs, checked
// with the validators a distribution uses, and the package as a whole as
// Debian's own checker, lintian, sees it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Package paths in the form the listing gives them, with no leading "./". That way the same
// constant can be looked up in paths and appended to tree.
const QString DesktopFile = QStringLiteral("usr/share/applications/kvt3-demo.desktop");
const QString PlotDesktopFile = QStringLiteral("usr/share/applications/kvt3-plot.desktop");
const QString MetainfoFile
    = QStringLiteral("usr/share/metainfo/io.github.kvt3demo.kvt3_demo.metainfo.xml");

// exitCode is -1 whenever the program could not start, did not finish in time or did not exit
// normally. In the first two cases output holds a message naming the program instead of its
// output.
struct Run
{
    int exitCode = -1;
    QString output; // standard output and error together
};

// Waits up to timeoutMs, 50 s by default. On a timeout it kills the program and waits again, so no
// child outlives the call. An empty workDir keeps the test's own working directory.
Run run(const QString &program, const QStringList &args, const QString &workDir = {},
        int timeoutMs = 50'000)
{
    QProcess process;
    // The program's error output is part of output. So the checks that require empty or line-free
    // output, such as the desktop-file-validate and lintian ones, also see its warnings.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    if (!process.waitForStarted())
        return {-1, program + QStringLiteral(": ") + process.errorString()};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, program + QStringLiteral(" did not finish")};
    }
    // A crash yields -1 rather than whatever exit code QProcess holds, so it can never pass as 0.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {code, QString::fromLocal8Bit(process.readAll())};
}

} // namespace

// initTestCase builds the package once and fills deb, tree, paths and modes. Every test function
// only reads them. If initTestCase fails, Qt Test runs none of the test functions.
class TestPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void controlField_data();
    void controlField();
    void dependsOnNothingItDoesNotLoad_data();
    void dependsOnNothingItDoesNotLoad();
    void contains_data();
    void contains();
    void installsUnderUsrOnly();
    void programsSearchNoOwnLibraryPath_data();
    void programsSearchNoOwnLibraryPath();
    void desktopEntryIsValid();
    void desktopEntryStartsTheProgram();
    void metainfoIsValid();
    void changelogIsOfThisVersion();
    void manPageNamesEveryOption_data();
    void manPageNamesEveryOption();
    void lintianFindsNothing();

private:
    // Asks dpkg-deb for one control field and returns its trimmed value. If dpkg-deb fails, it
    // returns a marker holding dpkg-deb's output instead, so a pattern check fails with the reason
    // in its message.
    QString field(const QString &name) const;

    QTemporaryDir work;
    QString deb;
    QString tree; // the package unpacked
    QStringList paths; // its contents, without the leading "./"
    // Keyed by the same paths as paths, for example "usr/bin/kvt3ctl" -> "-rwxr-xr-x".
    QHash<QString, QString> modes; // path -> the permission column of dpkg-deb -c
};

void TestPackage::initTestCase()
{
    QVERIFY(work.isValid());
    // CPack's DEB generator, with the package written into the temporary folder.
    const Run cpack
        = run(QStringLiteral("cpack"),
              {QStringLiteral("--config"), QStringLiteral(KVT3_BUILD_DIR "/CPackConfig.cmake"),
               QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), work.path()});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));

    // Exactly one package is expected, so deb names an unambiguous file.
    const QStringList debs = QDir(work.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb = work.filePath(debs.first());
    const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QCOMPARE(arch.exitCode, 0);
    QCOMPARE(debs.first(), QStringLiteral("kvt3-demo_1.0.0.0_%1.deb").arg(arch.output.trimmed()));

    const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    QVERIFY2(listing.exitCode == 0, qPrintable(listing.output));
    // -rwxr-xr-x root/root   12345 2026-01-01 00:00 ./usr/bin/KVT3_Demo
    static const QRegularExpression line(
        QStringLiteral(R"(^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(.*)$)"));
    // Capture 1 is the permission column and capture 2 is the path after "./". A line that does
    // not parse fails the test with that line.
    for (const QString &entry : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(entry);
        QVERIFY2(m.hasMatch(), qPrintable(entry));
        QString path = m.captured(2);
        // Directories are listed with a trailing slash. "usr/" becomes "usr" so it matches the
        // form of the other entries.
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // A symbolic link is listed as "path -> target"; only the link's own path is kept.
        path = path.section(QStringLiteral(" -> "), 0, 0);
        // The root entry "./" leaves an empty path, which is not recorded.
        if (path.isEmpty())
            continue;
        paths << path;
        modes.insert(path, m.captured(1));
    }

    tree = work.filePath(QStringLiteral("root"));
    const Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), deb, tree});
    QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
}

QString TestPackage::field(const QString &name) const
{
    const Run r = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, name});
    return r.exitCode == 0 ? r.output.trimmed()
                           : QStringLiteral("<dpkg-deb failed: %1>").arg(r.output);
}

// Each row pairs a field with a pattern. Depends appears in several rows, and each of those checks
// one package in it.
void TestPackage::controlField_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern"); // must match the whole value

    QTest::newRow("Package") << "Package"
                             << "kvt3-demo";
    QTest::newRow("Version") << "Version"
                             << R"(1\.0\.0\.0)";
    QTest::newRow("Section") << "Section"
                             << "electronics";
    QTest::newRow("Priority") << "Priority"
                              << "optional";
    // A name followed by one angle-bracketed address that has a single "@" and no spaces.
    QTest::newRow("Maintainer") << "Maintainer"
                                << R"([^<>]+ <[^<>@\s]+@[^<>@\s]+>)";
    // The synopsis, then extended description lines that each begin with a space, as dpkg-deb
    // prints continuation lines.
    QTest::newRow("Description")
        << "Description"
        << R"(operator program for the KVT3 measuring unit\n KVT3_Demo operates [^\n]+(?:\n [^\n]+)*)";
    // Computed from the binaries, plus the font the window is drawn in.
    QTest::newRow("Depends: serial port") << "Depends"
                                          << R"((?:.*, )?libqt6serialport6[ ,].*)";
    // The package must stand at the start or after ", ", and be followed by a space (a version
    // constraint) or a comma. So "libqt6widgets6 (>= 6.2)" matches, while a longer name beginning
    // the same way does not.
    QTest::newRow("Depends: widgets") << "Depends"
                                      << R"((?:.*, )?libqt6widgets6[ ,].*)";
    // kvt3ctl --mqtt.
    QTest::newRow("Depends: MQTT client") << "Depends"
                                          << R"((?:.*, )?libmosquitto1[ ,].*)";
    QTest::newRow("Depends: C library") << "Depends"
                                        << R"((?:.*, )?libc6[ ,].*)";
    // Only a comma or the end of the value may follow this name, so the font must appear without a
    // version constraint.
    QTest::newRow("Depends: font") << "Depends"
                                   << R"((?:.*, )?fonts-ipafont-gothic(?:,.*)?)";
}

void TestPackage::controlField()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    const QString value = field(name);
    // anchoredPattern makes the pattern cover the whole value. DotMatchesEverythingOption lets
    // ".*" run across the newlines of a multi-line field.
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                QRegularExpression::DotMatchesEverythingOption);
    // An invalid pattern matches nothing. Checking validity first makes the failure point at the
    // pattern rather than at the field.
    QVERIFY(re.isValid());
    QVERIFY2(re.match(value).hasMatch(), qPrintable(name + QStringLiteral(": ") + value));
}

void TestPackage::dependsOnNothingItDoesNotLoad_data()
{
    QTest::addColumn<QString>("package");
    // The single-copy guard's socket is a plain AF_UNIX one.
    QTest::newRow("Qt Network") << "libqt6network6";
}

void TestPackage::dependsOnNothingItDoesNotLoad()
{
    QFETCH(QString, package);
    const QString depends = field(QStringLiteral("Depends"));
    QVERIFY(!depends.isEmpty());
    for (const QString &entry : depends.split(QLatin1Char(','))) {
        // The first word of each comma-separated entry is the package name without its constraint,
        // for example "libc6 (>= 2.34)" gives "libc6".
        const QString name = entry.trimmed().section(QLatin1Char(' '), 0, 0);
        QVERIFY2(name != package, qPrintable(depends));
    }
}

// Each row holds a path and whether it must be executable. The mode is then compared exactly.
void TestPackage::contains_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << "usr/bin/KVT3_Demo" << true;
    QTest::newRow("simulated unit") << "usr/bin/kvt3-unit-sim" << true;
    QTest::newRow("command-line tool") << "usr/bin/kvt3ctl" << true;
    QTest::newRow("its man page") << "usr/share/man/man1/kvt3ctl.1.gz" << false;
    QTest::newRow("program's man page") << "usr/share/man/man1/KVT3_Demo.1.gz" << false;
    QTest::newRow("simulated unit's man page") << "usr/share/man/man1/kvt3-unit-sim.1.gz" << false;
    QTest::newRow("desktop entry") << DesktopFile << false;
    QTest::newRow("metainfo") << MetainfoFile << false;
    QTest::newRow("scalable icon")
        << "usr/share/icons/hicolor/scalable/apps/kvt3-demo.svg" << false;
    // One PNG per size, for example "usr/share/icons/hicolor/48x48/apps/kvt3-demo.png".
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QTest::addRow("icon %d", size)
            << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/kvt3-demo.png").arg(size)
            << false;
    }
    QTest::newRow("trend") << "usr/bin/kvt3-plot" << true;
    QTest::newRow("its man page, trend") << "usr/share/man/man1/kvt3-plot.1.gz" << false;
    QTest::newRow("its desktop entry, trend") << PlotDesktopFile << false;
    QTest::newRow("its icon, trend")
        << "usr/share/icons/hicolor/scalable/apps/kvt3-plot.svg" << false;
    QTest::newRow("README") << "usr/share/doc/kvt3-demo/README.md" << false;
    QTest::newRow("copyright") << "usr/share/doc/kvt3-demo/copyright" << false;
    QTest::newRow("changelog") << "usr/share/doc/kvt3-demo/changelog.gz" << false;
}

void TestPackage::contains()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    QVERIFY2(paths.contains(path), qPrintable(paths.join(QLatin1Char('\n'))));
    const QString mode = modes.value(path);
    // A first column of '-' means a regular file. A directory ('d') or a symbolic link ('l') at
    // this path fails here.
    QVERIFY2(mode.startsWith(QLatin1Char('-')), qPrintable(mode)); // a regular file
    QCOMPARE(mode, executable ? QStringLiteral("-rwxr-xr-x") : QStringLiteral("-rw-r--r--"));
    // Checked in the unpacked tree: an empty file fails, and so does one that is not there, since
    // its size reads as 0.
    QVERIFY(QFileInfo(tree + QLatin1Char('/') + path).size() > 0);
}

void TestPackage::installsUnderUsrOnly()
{
    QVERIFY(!paths.isEmpty());
    // Directories are included, so even a bare "etc" or "opt" entry fails.
    for (const QString &path : std::as_const(paths)) {
        QVERIFY2(path == QLatin1String("usr") || path.startsWith(QLatin1String("usr/")),
                 qPrintable(path));
        QVERIFY2(!path.startsWith(QLatin1String("usr/local")), qPrintable(path));
    }
}

// Each program is checked twice, as packaged and as found in the build folder's bin.
void TestPackage::programsSearchNoOwnLibraryPath_data()
{
    QTest::addColumn<QString>("binary");
    for (const char *name : {"KVT3_Demo", "kvt3ctl", "kvt3-plot"}) {
        QTest::addRow("packaged %s", name) << tree + QStringLiteral("/usr/bin/") + name;
        QTest::addRow("built %s", name) << QStringLiteral(KVT3_BUILD_DIR "/bin/") + name;
    }
}

void TestPackage::programsSearchNoOwnLibraryPath()
{
    // Every library is the system's. An empty entry in a library path means
    // the current folder, from which a program would then load whatever
    // libc.so.6 it finds there.
    QFETCH(QString, binary);
    QVERIFY2(QFileInfo::exists(binary), qPrintable(binary));
    const Run dynamic = run(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), binary});
    QVERIFY2(dynamic.exitCode == 0, qPrintable(dynamic.output));
    // Proves that readelf printed a dynamic section for a dynamically linked program. Without
    // this, empty output would pass the next check.
    QVERIFY2(dynamic.output.contains(QLatin1String("(NEEDED)")), qPrintable(dynamic.output));
    QVERIFY2(!dynamic.output.contains(QLatin1String("RUNPATH"))
                 && !dynamic.output.contains(QLatin1String("(RPATH)")),
             qPrintable(dynamic.output));
}

void TestPackage::desktopEntryIsValid()
{
    // Each of the two desktop entries is validated on its own.
    for (const QString &file : {DesktopFile, PlotDesktopFile}) {
        const Run validate
            = run(QStringLiteral("desktop-file-validate"), {tree + QLatin1Char('/') + file});
        QVERIFY2(validate.exitCode == 0, qPrintable(validate.output));
        // It warns without failing; a warning is a defect here too.
        QVERIFY2(validate.output.trimmed().isEmpty(), qPrintable(validate.output));
    }
}

// The entry names the program, the icon and the window class the package
// provides; the file's name is the id the program reports (its desktop file
// name), and the metainfo launches that id.
void TestPackage::desktopEntryStartsTheProgram()
{
    // The desktop entry is read as an INI file; its keys live in the "Desktop Entry" group.
    QSettings entry(tree + QLatin1Char('/') + DesktopFile, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    const QString exec = entry.value(QStringLiteral("Exec")).toString();
    // Only the first word of Exec is compared, so a line such as "KVT3_Demo --x" must name
    // usr/bin/KVT3_Demo.
    QVERIFY2(paths.contains(QStringLiteral("usr/bin/") + exec.section(QLatin1Char(' '), 0, 0)),
             qPrintable(exec));
    const QString icon = entry.value(QStringLiteral("Icon")).toString();
    // The Icon name must have a scalable SVG in the hicolor theme.
    QVERIFY(
        paths.contains(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon)));
    QCOMPARE(entry.value(QStringLiteral("StartupWMClass")).toString(), QStringLiteral("KVT3_Demo"));
    // Checks the constant's own base name, which is the desktop id that the metainfo's launchable
    // names.
    QCOMPARE(QFileInfo(DesktopFile).completeBaseName(), QStringLiteral("kvt3-demo"));

    QFile metainfo(tree + QLatin1Char('/') + MetainfoFile);
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    // A plain text search, so the element must appear exactly as written here, with the same
    // spacing and quoting.
    QVERIFY(QString::fromUtf8(metainfo.readAll())
                .contains(QStringLiteral(
                    "<launchable type=\"desktop-id\">kvt3-demo.desktop</launchable>")));
}

void TestPackage::metainfoIsValid()
{
    // --no-net skips the checks that need the network, and --pedantic adds the finest level of
    // remarks.
    const Run validate
        = run(QStringLiteral("appstreamcli"),
              {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
               tree + QLatin1Char('/') + MetainfoFile});
    QVERIFY2(validate.exitCode == 0, qPrintable(validate.output));
    // Any output line beginning with one of these letters and a colon fails the test, even when
    // the exit code is 0.
    QVERIFY2(!validate.output.contains(QRegularExpression(QStringLiteral("^[EWIP]: "),
                                                          QRegularExpression::MultilineOption)),
             qPrintable(validate.output));
}

void TestPackage::changelogIsOfThisVersion()
{
    // Reads the version of the changelog's top entry from the installed, gzipped file.
    const Run changelog = run(QStringLiteral("dpkg-parsechangelog"),
                              {QStringLiteral("--file"),
                               tree + QStringLiteral("/usr/share/doc/kvt3-demo/changelog.gz"),
                               QStringLiteral("--show-field"), QStringLiteral("Version")});
    QVERIFY2(changelog.exitCode == 0, qPrintable(changelog.output));
    // It must equal the control field's Version exactly.
    QCOMPARE(changelog.output.trimmed(), field(QStringLiteral("Version")));
}

void TestPackage::manPageNamesEveryOption_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("manPage");
    QTest::newRow("kvt3-unit-sim") << "kvt3-unit-sim"
                                   << "kvt3-unit-sim.1.gz";
    QTest::newRow("kvt3ctl") << "kvt3ctl"
                             << "kvt3ctl.1.gz";
}

// Every option --help lists is described in the man page as well.
void TestPackage::manPageNamesEveryOption()
{
    QFETCH(QString, program);
    QFETCH(QString, manPage);
    // The packaged program, not the built one, must print its options and exit with 0.
    const Run help = run(tree + QStringLiteral("/usr/bin/") + program, {QStringLiteral("--help")});
    QVERIFY2(help.exitCode == 0, qPrintable(help.output));
    // Plain text, as man gives it to anything but a terminal; wide enough
    // that no option is broken across lines.
    const Run page
        = run(QStringLiteral("env"),
              {QStringLiteral("MANWIDTH=250"), QStringLiteral("man"), QStringLiteral("-l"),
               tree + QStringLiteral("/usr/share/man/man1/") + manPage});
    QVERIFY2(page.exitCode == 0, qPrintable(page.output));
    QString text = page.output;
    // man may render "-" as U+2010 or U+2212. Both become ASCII hyphens, so "--port" from --help
    // can be found in the page.
    text.replace(QChar(0x2010), QLatin1Char('-')).replace(QChar(0x2212), QLatin1Char('-'));
    // Takes options after a line start, whitespace or a comma, for example "--port" from "-p,
    // --port <name>".
    static const QRegularExpression option(QStringLiteral(R"((?:^|[\s,])(--[a-z][a-z0-9-]*))"));
    QStringList missing;
    for (auto it = option.globalMatch(help.output); it.hasNext();) {
        const QString name = it.next().captured(1);
        // The name must not continue with another name character. Otherwise "--count" would be
        // found inside "--counter".
        if (!QRegularExpression(QRegularExpression::escape(name) + QStringLiteral("(?![a-z0-9-])"))
                 .match(text)
                 .hasMatch())
            missing << name;
    }
    // Lists every option the page lacks at once, not only the first.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

void TestPackage::lintianFindsNothing()
{
    // No error and no warning; lintian takes its time on a busy machine.
    const Run lintian = run(QStringLiteral("lintian"), {deb}, {}, 240'000);
    QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.output));
    // Errors ("E: ") and warnings ("W: ") fail the test; other lintian lines are allowed.
    QVERIFY2(!lintian.output.contains(QRegularExpression(QStringLiteral("^[EW]: "),
                                                         QRegularExpression::MultilineOption)),
             qPrintable(lintian.output));
}

// Runs under QCoreApplication; no test here creates a window.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
