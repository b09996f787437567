#pragma once

#include "wording.h"

#include <QList>
#include <QString>

// Why a serial device cannot be opened, found out after the fact, in terms a
// user can act on: it is not there, this user may not open it, or another
// program holds it (and which one). Widget-free, so that every front end can
// word it in its own language.
namespace Kvt3PortDiagnosis {

enum class Reason {
    None, // it opens; whatever failed was not about the device itself
    Missing, // the name leads nowhere
    NotCharacterDevice, // it leads to something that is no serial device
    PermissionDenied, // the system refuses this user (not in dialout?)
    Held, // another program has it open for itself
    Exclusive, // another program has put it in exclusive mode (TIOCEXCL)
    Other, // the system's own words say why (lastError of the driver)
};

struct Holder
{
    qint64 pid = 0;
    QString name; // the program's name as the system knows it, e.g. KVT3_Demo
};

// Why this user may not open a node, in the three ways that happen with
// serial ports (the group being dialout on Debian).
enum class Access {
    Unknown,
    NotLoggedInAgain, // the user is in the node's group, this session is not yet
    NotInGroup, // the node belongs to dialout and the user does not
    OtherGroup, // some other group owns the node (or no group may open it)
};

struct Permission
{
    Access access = Access::Unknown;
    QString user; // who asked
    QString owner; // the node's owner and group, e.g. root and dialout
    QString group;
    uint mode = 0; // permission bits, e.g. 0660
};

// The node's group and mode against the groups the process has now and the
// groups the user database gives the user (they differ until a new login).
Access classifyAccess(uint nodeGid, const QString &nodeGroup, uint mode,
                      const QList<uint> &groupsNow, const QList<uint> &groupsOfUser);

struct Diagnosis
{
    Reason reason = Reason::None;
    QString named; // the path that was asked for (COM link, table entry or --device)
    QString device; // the character device it resolved to; empty when it did not
    QList<Holder> holders; // with Held or Exclusive, who has it, where that can be found
    Permission permission; // with PermissionDenied
    int comNumber = 0; // the COM number `named` came from; 0 for a device path
    QString systemError; // the driver's own words (lastError), for Other and None
    Kvt3Wording::Message refusal; // with NotCharacterDevice, the port map's words for what it
                                  // leads to
};

// Looks at `named` (a path, not yet resolved) the way opening it as a port
// would: resolution, permissions, then the ways other programs hold a
// terminal (flock, a UUCP lock file such as QSerialPort's, exclusive mode).
Diagnosis diagnose(const QString &named, int comNumber = 0);

// The processes other than this one that have `device` open for themselves:
// those with an flock on it first, then the owner of a live lock file
// LCK..<name>, then any other process with it open. A pseudo-terminal's own
// master side (the far end of the line) does not count.
QList<Holder> findHolders(const QString &device);

} // namespace Kvt3PortDiagnosis
