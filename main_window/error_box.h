#pragma once

#include <QString>

// An error message box without an owner window: error icon, one OK button,
// caption "KVT3_Demo". It waits until dismissed, but leaves every other window
// usable meanwhile, as a box without owner does.
void showErrorBox(const QString &text);
