#pragma once

class QMenuBar;

// The menu bar of a narrow window: its items sit close together and are
// drawn without lines between or under them, and the active item is
// highlighted whenever there is one, so that the keyboard's choice is seen
// before a menu drops down.
void styleMenuBar(QMenuBar *bar);

// What Alt pressed and released on its own does: the bar shows its first item
// active and takes the arrow keys; a second time, it gives the keys back.
void toggleMenuBarKeys(QMenuBar *bar);
