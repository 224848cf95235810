// Maps dialog-template units to pixels through a font's metrics, so the form
// keeps its proportions whatever font and screen it gets.
#pragma once

#include <QFont>
#include <QRect>

// The 9-point font the tool's dialogs are laid out in; it covers Chinese.
QFont DialogFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont &font);
    QRect map(int x, int y, int width, int height) const;
    QSize mapSize(int width, int height) const;

private:
    int m_nCharWidth;   // average width of the Latin letters
    int m_nCharHeight;
};
