// The floor for start-up, memory and display cost: a bare Qt Widgets window
// with the controls, texts, geometry and fonts of KVT3_Demo's main window and
// nothing else - no serial port, no single-copy guard, no icon.
//
// Usage: bare_window [--edits 0|1|3] [--period MS]
//   --edits 0  no timer (the idle window; the default)
//   --edits 1  a 200 ms timer sets the large value field to a fresh
//              8-character text each tick
//   --edits 3  the same for the value field and both peak fields
// SIGUSR1 (re)starts the timer with 3 fields, SIGUSR2 with 1 field, at the
// moment the signal comes, so a benchmark can place the ticks in time.

#include "form_layout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the signal handler and read by a socket notifier in main, so signals are acted on in
// the event loop, not inside the handler.
int signalPipe[2] = {-1, -1};

// Calls only write(), which is async-signal-safe; the pipe is nonblocking, so when it is full the
// byte is dropped instead of blocking the handler.
void onSignal(int signo)
{
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

// Owns the form by value; every control is a child of the form or of one of its group boxes and
// goes with it. Only the three value fields are kept, for the timer to write to.
struct Window
{
    QWidget form;
    QLineEdit *editMain = nullptr;
    QLineEdit *editMax = nullptr;
    QLineEdit *editMin = nullptr;

    Window()
    {
        // The window's own layout helpers, so that the floor follows the
        // window: geometry, fonts, default-button and focus settings.
        using namespace FormLayout;
        setUpForm(&form, QStringLiteral("KVT3 Bare"));

        untabbedButton(&form, "QuitBtn", QStringLiteral("終了"), 532, 264, 75, 25);
        untabbedButton(&form, "CheckBtn", QStringLiteral("接続確認"), 532, 88, 75, 25);
        auto *comboCom = place(new QComboBox(&form), "ComboCOM", 532, 60, 73, 20);
        for (int port = 1; port <= 20; ++port)
            comboCom->addItem(QStringLiteral("COM%1").arg(port));
        // Index 2 is COM3, because the items start at COM1.
        comboCom->setCurrentIndex(2);
        edit(&form, "EditStatus", 24, 16, 241, 20)
            ->setText(QStringLiteral("COM番号を選んで接続確認して下さい"));
        auto *check = place(new QCheckBox(QStringLiteral("38.4k Baud"), &form), "CheckBox1", 528,
                            32, 81, 17);
        // Widened to its size hint when that is wider than the placed width, but never narrowed.
        check->resize(qMax(check->width(), check->sizeHint().width()), check->height());
        auto *editCom = edit(&form, "EditCom", 272, 16, 137, 20);
        editCom->setReadOnly(true);
        editCom->setText(QStringLiteral("---"));
        button(&form, "ButtonStart", QStringLiteral("計測開始"), 532, 120, 75, 25)
            ->setEnabled(false);

        editMain = edit(&form, "EditMain", 43, 56, 180, 41);
        editMain->setReadOnly(true);
        editMain->setFont(gothic(37, true));
        editMain->setText(QStringLiteral("---"));

        auto *g1 = place(new QGroupBox(QStringLiteral("一時的ゼロシフト"), &form), "GroupBox1", 24,
                         120, 209, 65);
        untabbedButton(g1, "ButtonShiftON", QStringLiteral("シフトON"), 24, 24, 75, 25)
            ->setEnabled(false);
        untabbedButton(g1, "ButtonShiftOFF", QStringLiteral("シフト解除"), 110, 24, 75, 25)
            ->setEnabled(false);

        auto *g2 = place(new QGroupBox(QStringLiteral("計測周波数"), &form), "GroupBox2", 24, 208,
                         209, 81);
        untabbedButton(g2, "ButtonReadSetting", QStringLiteral("読出し"), 120, 16, 75, 25)
            ->setEnabled(false);
        untabbedButton(g2, "ButtonWriteSetting", QStringLiteral("設定"), 120, 48, 75, 25)
            ->setEnabled(false);
        auto *comboSps = place(new QComboBox(g2), "ComboSPS", 24, 32, 81, 20);
        comboSps->setEditable(true);
        comboSps->setInsertPolicy(QComboBox::NoInsert);
        comboSps->setCompleter(nullptr);
        // Editable, but typed text neither becomes an item nor gets completed.
        for (const char *rate : {"4.7Hz", "7.5Hz", "10Hz", "20Hz", "50Hz", "60Hz", "100Hz", "200Hz",
                                 "400Hz", "800Hz", "960Hz"})
            comboSps->addItem(QString::fromLatin1(rate));
        comboSps->setCurrentIndex(0);

        auto *g3 = place(new QGroupBox(QStringLiteral("ピークホールド"), &form), "GroupBox3", 248,
                         208, 257, 81);
        untabbedButton(g3, "ButtonPeakHoldON", QStringLiteral("開始"), 16, 32, 67, 25)
            ->setEnabled(false);
        untabbedButton(g3, "ButtonPeakHoldOFF", QStringLiteral("停止"), 94, 32, 67, 25)
            ->setEnabled(false);
        untabbedButton(g3, "ButtonPeakHoldReset", QStringLiteral("リセット"), 174, 32, 67, 25)
            ->setEnabled(false);

        auto *g4 = place(new QGroupBox(QStringLiteral("ピーク値"), &form), "GroupBox4", 248, 64,
                         257, 121);
        auto *label1 = place(new QLabel(QStringLiteral("最大値"), g4), "Label1", 16, 32, 63, 21);
        label1->setFont(pGothic(21));
        auto *label2 = place(new QLabel(QStringLiteral("最小値"), g4), "Label2", 16, 80, 63, 21);
        label2->setFont(pGothic(21));
        editMax = edit(g4, "EditMax", 96, 24, 153, 32);
        editMax->setFont(pGothic(24));
        editMax->setText(QStringLiteral("---"));
        editMin = edit(g4, "EditMin", 96, 72, 153, 32);
        editMin->setFont(pGothic(24));
        editMin->setText(QStringLiteral("---"));

        // Centres on the primary screen: e.g. a 1920-wide screen at x 0 and a 640-wide form give x
        // = 640. With no screen, the form keeps its position.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            form.move(area.left() + (area.width() - form.width()) / 2,
                      area.top() + (area.height() - form.height()) / 2);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    int edits = 0;
    int periodMs = 200;
    for (int i = 1; i < argc; ++i) {
        // Each option takes the next argument; atoi gives 0 for text that is not a number, so a
        // bad --edits value gives the idle window.
        if (!std::strcmp(argv[i], "--edits") && i + 1 < argc)
            edits = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--period") && i + 1 < argc)
            periodMs = std::atoi(argv[++i]);
        else {
            // An option without its value, or any other argument, including Qt's own options, ends
            // the run here with status 2 before Qt starts.
            std::fprintf(stderr, "usage: bare_window [--edits 0|1|3] [--period MS]\n");
            return 2;
        }
    }

    QApplication app(argc, argv);
    // The same stand-ins for the Japanese fonts as KVT3_Demo.
    const QStringList fixed{QStringLiteral("IPAGothic"), QStringLiteral("Monospace")};
    const QStringList proportional{QStringLiteral("IPAPGothic"), QStringLiteral("Sans Serif")};
    // Requests for these families fall back to the listed fonts, in order.
    QFont::insertSubstitutions(QStringLiteral("ＭＳ ゴシック"), fixed);
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"), proportional);

    Window window;
    window.form.show();

    QTimer timer;
    // A precise timer keeps ticks at the requested millisecond instead of letting Qt coarsen them.
    timer.setTimerType(Qt::PreciseTimer);
    unsigned tick = 0;
    // Room for the 8 shown characters plus the terminator; only the first 8 are ever shown.
    char text[16];
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Fresh 8-character texts, like the unit's values.
        ++tick;
        // The format gives a sign, zero padding to width 8 and two decimals: tick 14 gives 14 / 7
        // = 2.00, shown as +0002.00. From tick 70000 on, the text has 9 characters, and the ninth
        // is not shown.
        std::snprintf(text, sizeof text, "%+08.2f", double(tick % 100000) / 7.0);
        window.editMain->setText(QString::fromLatin1(text, 8));
        if (edits >= 3) {
            std::snprintf(text, sizeof text, "%+08.2f", double(tick % 100000) / 3.0);
            window.editMax->setText(QString::fromLatin1(text, 8));
            std::snprintf(text, sizeof text, "%+08.2f", -double(tick % 100000) / 5.0);
            window.editMin->setText(QString::fromLatin1(text, 8));
        }
    });
    // With --edits 0, the timer stays stopped until a signal starts it.
    if (edits > 0)
        timer.start(periodMs);

    // The handlers are installed only after the window is shown, so SIGUSR1 or SIGUSR2 arriving
    // earlier still has its default action and ends the process.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    // SA_RESTART makes system calls interrupted by the handler resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char signos[16];
        // At most 16 signal numbers are taken per wake-up; any left over make the notifier fire
        // again.
        const ssize_t n = read(signalPipe[0], signos, sizeof signos);
        for (ssize_t i = 0; i < n; ++i)
            edits = signos[i] == SIGUSR1 ? 3 : 1;
        // Starting a running timer restarts it, so the next tick comes one full period after the
        // signal.
        if (n > 0)
            timer.start(periodMs);
    });
    return app.exec();
}
