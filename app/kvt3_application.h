#pragma once

#include <QApplication>

// Shows an exception that escapes an event handler in an error box and goes on
// with the event loop.
class Kvt3Application : public QApplication
{
public:
    Kvt3Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Text for an exception in flight, for the error box.
QString currentExceptionText();
