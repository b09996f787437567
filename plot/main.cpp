// kvt3-plot: the trend of a kvt3ctl recording, live while it is written and
// afterwards.
#include "exporter.h"
#include "kvt3_version.h"
#include "plot_options.h"
#include "plot_window.h"
#include "recording_source.h"
#include "translation.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

namespace {

// Exit status for bad usage and for input that cannot be read or is not a recording, as the usage
// text says.
constexpr int BadInput = 2;

void say(const QString &text)
{
    // Every message goes to stderr as UTF-8, with the program's name in front.
    std::fputs(QStringLiteral("kvt3-plot: %1\n").arg(text).toUtf8().constData(), stderr);
}

// The reader's reason, in the user's language.
QString notARecording(const QString &input, const RecordingReader &reader)
{
    // The reader's problem is used as the source text of the lookup, so a reason with no
    // translation appears as it is.
    return QCoreApplication::translate("kvt3-plot", "%1 is not a recording: %2")
        .arg(input, QCoreApplication::translate("Kvt3Recording", reader.problem().toUtf8()));
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    // argv[0], the program, is skipped; each argument is decoded with the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int exportPicture(int argc, char *argv[], const PlotOptions &options)
{
    // No display is needed, nor used when there is one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto translation = Kvt3Translation::install();
    RecordingSource source;
    // readAll reads the input once, without following it.
    if (!source.readAll(options.input)) {
        say(source.errorString());
        return BadInput;
    }
    const RecordingReader &reader = source.reader();
    if (reader.status() == RecordingReader::Status::NotARecording) {
        say(notARecording(options.input, reader));
        return BadInput;
    }
    const Kvt3Recording::Recording &recording = source.recording();
    ChartView view;
    view.to = recording.lastTime();
    // Without a given --window, or with "all" (0), the picture covers the whole recording; the
    // default of one minute applies only to the window. With last time 100000 and --window 10s,
    // from is 90000.
    view.from = options.windowMs > 0 && options.windowGiven ? view.to - options.windowMs
                                                            : recording.firstTime();
    // An empty recording, or one with a single time, still gets a span of one second.
    if (view.to <= view.from)
        view.to = view.from + 1000;
    QString error;
    if (!Exporter::writePicture(options.exportPath, options.size, recording, view, &error)) {
        say(error);
        // A file that cannot be written exits with 1, not with BadInput.
        return 1;
    }
    return 0;
}

} // namespace

// Help and usage errors, in the user's language. The options are read
// before any application object exists (the export chooses its platform
// first), and read again here for the words, once the translation that
// needs one is installed.
int answerOptions(int argc, char *argv[])
{
    // An application object is needed for translate and for the installed translation.
    QCoreApplication app(argc, argv);
    const auto translation = Kvt3Translation::install();
    QString error;
    // The arguments are parsed again only for the message; for --help the parse succeeds and the
    // usage is printed, with status 0.
    if (!parsePlotOptions(argumentsOf(argc, argv), &error)) {
        say(error);
        std::fputs(qPrintable(QCoreApplication::translate("kvt3-plot", "Try kvt3-plot --help.")
                              + QLatin1Char('\n')),
                   stderr);
        return BadInput;
    }
    std::fputs(plotUsage().toUtf8().constData(), stdout);
    return 0;
}

int main(int argc, char *argv[])
{
    QString error;
    // This first parse runs before any application object exists, so that the export can still
    // choose its platform.
    const std::optional<PlotOptions> options = parsePlotOptions(argumentsOf(argc, argv), &error);
    // A bad command line and --help both go to answerOptions.
    if (!options || options->help)
        return answerOptions(argc, argv);
    if (options->version) {
        std::printf("kvt3-plot %s\n", KVT3_VERSION);
        return 0;
    }
    // The export uses a QGuiApplication of its own and never creates widgets.
    if (!options->exportPath.isEmpty())
        return exportPicture(argc, argv, *options);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvt3-plot"));
    QApplication::setApplicationVersion(QStringLiteral(KVT3_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kvt3-plot"));
    const auto translation = Kvt3Translation::install();
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("kvt3-plot")));
    RecordingSource source;
    // The window opens the input with open rather than readAll, and goes on following it.
    if (!source.open(options->input)) {
        say(source.errorString());
        return BadInput;
    }
    if (source.reader().status() == RecordingReader::Status::NotARecording) {
        say(notARecording(options->input, source.reader()));
        return BadInput;
    }
    // Later, while following: once, then the program ends.
    QObject::connect(&source, &RecordingSource::notARecording, &app, [&] {
        say(notARecording(options->input, source.reader()));
        QCoreApplication::exit(BadInput);
    });
    // The window shows "stdin" for "-", else the file's name without its folder.
    const QString name = options->input == QLatin1String("-")
        ? QStringLiteral("stdin")
        : QFileInfo(options->input).fileName();
    PlotWindow window(source, name, options->windowMs);
    window.show();
    return app.exec();
}
