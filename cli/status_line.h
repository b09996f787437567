#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The recording's sign of life on a terminal: one line on stderr, rewritten
// once a second with what `text` gives, and cleared at the end. Nothing at
// all where stderr is no terminal or --quiet is given.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    explicit StatusLine(std::function<QString()> text, QObject *parent = nullptr);

    void start();
    void stop();

private:
    void draw();

    std::function<QString()> m_text;
    QTimer m_timer;
    bool m_shown = false;
};
