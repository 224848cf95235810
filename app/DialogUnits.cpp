#include "DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>

QFont DialogFont()
{
    const QStringList families = {QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")};
    return QFont(families, 9);
}

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounded average over the 52 letters.
    m_nCharWidth = (letters / 26 + 1) / 2;
    m_nCharHeight = metrics.height();
}

QRect DialogUnits::map(int x, int y, int width, int height) const
{
    return QRect(x * m_nCharWidth / 4, y * m_nCharHeight / 8, width * m_nCharWidth / 4,
                 height * m_nCharHeight / 8);
}

QSize DialogUnits::mapSize(int width, int height) const
{
    return QSize(width * m_nCharWidth / 4, height * m_nCharHeight / 8);
}
