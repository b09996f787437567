#pragma once

#include <QString>

class QWidget;

// Gives the application its window icon once the shown window has first been
// exposed and drawn. Reading an image looks up Qt's image format plugins,
// which costs milliseconds that need not stand between start-up and a window
// on screen; title bars and task bars take the icon when it comes.
void setWindowIconOnceShown(QWidget *window, const QString &iconPath);
