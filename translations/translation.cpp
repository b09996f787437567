/*
 * Finds and installs the program's compiled translations among the resources; install() gives back
 * nothing when loading or installing fails, so no translator is left behind.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QDir>

namespace Kvt3Translation {

namespace {

// Where qt_add_translations put the compiled files.
const QString Folder = QStringLiteral(":/i18n");
const QString Prefix = QStringLiteral("kvt3_");

} // namespace

std::unique_ptr<QTranslator> install(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("kvt3"), QStringLiteral("_"), Folder)
        || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

QStringList languages()
{
    QStringList found;
    for (const QString &file :
         QDir(Folder).entryList({Prefix + QStringLiteral("*.qm")}, QDir::Files, QDir::Name))
        found << file.mid(Prefix.size()).chopped(3);
    return found;
}

} // namespace Kvt3Translation
