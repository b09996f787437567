// The application object: an exception that escapes an event handler is shown
// in an error box and the program goes on.
#include "kvt3_application.h"
#include "scripted_unit.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

class TestAppShell : public QObject
{
    Q_OBJECT
private slots:
    void exceptionInAHandlerIsShownAndTheLoopGoesOn();
};

void TestAppShell::exceptionInAHandlerIsShownAndTheLoopGoesOn()
{
    BoxWatcher boxes;
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, &timer, [&] {
        if (++ticks == 1)
            throw std::runtime_error("out of resources");
    });
    timer.start(20);
    QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    QCOMPARE(boxes.texts(), QStringList{"out of resources"});
    QCOMPARE(boxes.seen().first().title, QString("KVT3_Demo"));
    QCOMPARE(boxes.seen().first().icon, int(QMessageBox::Critical));
    QVERIFY(!boxes.seen().first().hasOwner);
}

int main(int argc, char *argv[])
{
    Kvt3Application app(argc, argv);
    TestAppShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_shell.moc"
