#pragma once
// The program's icon, drawn from the same picture that is installed for the
// desktop's menus, so the window and the menu entry look alike.
#include <QIcon>

// The icon at the sizes window managers and task bars ask for; null only
// when the built-in picture cannot be read.
QIcon ProgramIcon();
