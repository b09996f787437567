#pragma once

#include <QCoreApplication>

// kvt3ctl's messages and help, written in English and worded in the user's
// language by the translation main() installs (translations/); Kvt3ctl::tr()
// marks them for lupdate. Data output never goes through it.
class Kvt3ctl
{
    Q_DECLARE_TR_FUNCTIONS(kvt3ctl)
};
