// kvt3-plot: the trend of a kvt3ctl recording, live while it is written and
// afterwards.
#include "exporter.h"
#include "kvt3_version.h"
#include "plot_options.h"
#include "plot_window.h"
#include "recording_source.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

namespace {

constexpr int BadInput = 2;

void say(const QString &text)
{
    std::fputs(qPrintable(QStringLiteral("kvt3-plot: %1\n").arg(text)), stderr);
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int exportPicture(int argc, char *argv[], const PlotOptions &options)
{
    // No display is needed, nor used when there is one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    RecordingSource source;
    if (!source.readAll(options.input)) {
        say(source.errorString());
        return BadInput;
    }
    const RecordingReader &reader = source.reader();
    if (reader.status() == RecordingReader::Status::NotARecording) {
        say(QStringLiteral("%1 is not a recording: %2").arg(options.input, reader.problem()));
        return BadInput;
    }
    const Kvt3Recording::Recording &recording = source.recording();
    ChartView view;
    view.to = recording.lastTime();
    view.from = options.windowMs > 0 && options.windowGiven ? view.to - options.windowMs
                                                            : recording.firstTime();
    if (view.to <= view.from)
        view.to = view.from + 1000;
    QString error;
    if (!Exporter::writePicture(options.exportPath, options.size, recording, view, &error)) {
        say(error);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QString error;
    const std::optional<PlotOptions> options = parsePlotOptions(argumentsOf(argc, argv), &error);
    if (!options) {
        say(error);
        std::fputs("Try kvt3-plot --help.\n", stderr);
        return BadInput;
    }
    if (options->help) {
        std::fputs(qPrintable(plotUsage()), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("kvt3-plot %s\n", KVT3_VERSION);
        return 0;
    }
    if (!options->exportPath.isEmpty())
        return exportPicture(argc, argv, *options);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvt3-plot"));
    QApplication::setApplicationVersion(QStringLiteral(KVT3_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kvt3-plot"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("kvt3-plot")));
    RecordingSource source;
    if (!source.open(options->input)) {
        say(source.errorString());
        return BadInput;
    }
    if (source.reader().status() == RecordingReader::Status::NotARecording) {
        say(QStringLiteral("%1 is not a recording: %2")
                .arg(options->input, source.reader().problem()));
        return BadInput;
    }
    // Later, while following: once, then the program ends.
    QObject::connect(&source, &RecordingSource::notARecording, &app, [&](const QString &problem) {
        say(QStringLiteral("%1 is not a recording: %2").arg(options->input, problem));
        QCoreApplication::exit(BadInput);
    });
    const QString name = options->input == QLatin1String("-")
        ? QStringLiteral("stdin")
        : QFileInfo(options->input).fileName();
    PlotWindow window(source, name, options->windowMs);
    window.show();
    return app.exec();
}
