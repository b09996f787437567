/*
 * Shows a modeless error box and waits in a local event loop until it is dismissed.
 */
#include "error_box.h"

#include <QEventLoop>
#include <QMessageBox>

void showErrorBox(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("KVT3_Demo"), text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    box.setObjectName(QStringLiteral("KVT3ErrorBox"));
    // Not exec(), which would make the box modal.
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}
