// The text caret blinks while the user works and stands still once nobody
// has touched the tool for a while, as desktops do: a tool left alone then
// keeps no timer running.
#pragma once

#include <chrono>

class QApplication;
class QObject;

// From now on: after `idle` without key, mouse or input-method events the
// caret stops blinking; the next such event makes it blink again. Returns
// the watch, which the application owns; deleting it ends the watch.
QObject *StopCaretBlinkWhenIdle(QApplication &app, std::chrono::milliseconds idle = std::chrono::seconds(10));
