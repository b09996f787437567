#pragma once

#include <QString>

// The COMn link the unit appears as, and taking over one that is in the way.
class ComLink
{
public:
    enum class Clearing {
        Clear, // nothing there (any more)
        Refused, // in use, or not ours to remove: the user has to decide
        Failed, // could not be removed
    };

    ComLink(const QString &directory, int com);

    int com() const { return m_com; }
    QString path() const { return m_path; }

    // Makes room for the link. An existing one is removed only with replace,
    // and only if it is a symbolic link; anything else is left alone.
    Clearing clear(bool replace, QString *error) const;

private:
    int m_com;
    QString m_path;
};
