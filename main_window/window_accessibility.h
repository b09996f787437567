#pragma once

class QWidget;

// The window's own accessible interfaces, beside Qt's: the top-level window
// as a frame (Qt makes a plain top-level widget a filler, so a screen reader
// finds no window to read the title of or to tell where it is), and the
// buttons that ButtonKeys gave a key as KeyedButtonAccessible.
namespace WindowAccessibility {

// Call once the buttons have their keys. Interfaces Qt made before (while
// accessibility was on during construction) are replaced.
void install(QWidget *window);

} // namespace WindowAccessibility
