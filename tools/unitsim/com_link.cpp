/*
 * Builds the path of a unit's COM link from a directory and Kvt3PortMap::comName(), and clear()
 * frees that path before the link is made.
 */
#include "com_link.h"

#include "port_map.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ComLink::ComLink(const QString &directory, int com)
    : m_com(com)
    , m_path(QDir(directory).absoluteFilePath(Kvt3PortMap::comName(com)))
{ }

ComLink::Clearing ComLink::clear(bool replace, QString *error) const
{
    const QByteArray encoded = QFile::encodeName(m_path);
    struct stat st;
    // lstat() rather than stat(), so a dangling link still counts as present and a link is judged
    // by itself, not by its target.
    if (lstat(encoded.constData(), &st) != 0)
        return Clearing::Clear;
    // error must not be null; it is written on every refusal and failure.
    if (!replace) {
        *error = QStringLiteral("%1 exists already; is another unit on COM%2? "
                                "Use --replace to take it over.")
                     .arg(m_path)
                     .arg(m_com);
        return Clearing::Refused;
    }
    if (!S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("%1 is not a symbolic link; not replacing it").arg(m_path);
        return Clearing::Refused;
    }
    if (unlink(encoded.constData()) != 0) {
        *error = QStringLiteral("cannot remove %1: %2")
                     .arg(m_path, QString::fromLocal8Bit(strerror(errno)));
        return Clearing::Failed;
    }
    return Clearing::Clear;
}
