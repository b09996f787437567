#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Answers an error box as soon as it shows, and remembers what it said.
class BoxWatcher : public QObject
{
    Q_OBJECT
public:
    explicit BoxWatcher(QObject *parent = nullptr);
    struct Seen
    {
        QString text;
        QString title;
        int icon;
        bool hasOwner;
    };
    QList<Seen> seen() const { return m_seen; }
    QStringList texts() const;
    void clear() { m_seen.clear(); }
    // Called while a box is shown, before it is dismissed.
    std::function<void()> whileShown;

private:
    void poll();
    QList<Seen> m_seen;
};
