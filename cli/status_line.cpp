/*
 * Draws the callback's text once a second while the timer runs; stop() clears the line only if
 * something was drawn.
 */
#include "status_line.h"

#include "console.h"

using namespace std::chrono_literals;

StatusLine::StatusLine(std::function<QString()> text, QObject *parent)
    : QObject(parent)
    , m_text(std::move(text))
{
    m_timer.setInterval(1s);
    connect(&m_timer, &QTimer::timeout, this, &StatusLine::draw);
}

void StatusLine::start()
{
    // Without status display the timer never starts, so nothing is drawn.
    if (Console::showsStatus())
        m_timer.start();
}

void StatusLine::stop()
{
    m_timer.stop();
    if (m_shown)
        Console::status(QString());
    m_shown = false;
}

void StatusLine::draw()
{
    Console::status(m_text());
    m_shown = true;
}
