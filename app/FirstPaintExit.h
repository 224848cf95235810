// Start-up timing: with ZQ640_EXIT_AFTER_FIRST_PAINT set, the process says
// "first-paint" on stdout once the window has painted, and ends.
#pragma once

class QWidget;

// Watches the window's paints when the variable is set; else does nothing.
void ExitAfterFirstPaintWhenAsked(QWidget &window);
