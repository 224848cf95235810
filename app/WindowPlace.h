// Where a second window opens beside the main one: in the free part of the
// screen next to it, never over it.
#pragma once

#include <QRect>
#include <QSize>

// The frame of a window that wants `wanted` (its frame's size), placed in
// `available` (the screen's available geometry) beside `mainFrame`, on the
// side where most of it shows (right, below, left, above on a tie), shrunk
// to that side's room. Only when the main window leaves no room at all does
// it open over it, within the screen.
QRect PlaceBeside(const QRect &available, const QRect &mainFrame, const QSize &wanted);
