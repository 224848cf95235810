#include "WindowPlace.h"

#include <algorithm>
#include <array>

namespace {

// Room between the two frames.
constexpr int kGap = 8;

}  // namespace

QRect PlaceBeside(const QRect &available, const QRect &mainFrame, const QSize &wanted)
{
    const QRect main = mainFrame.intersected(available);
    // The free strips of the screen on each side of the main window.
    const std::array<QRect, 4> sides{
        QRect(QPoint(main.right() + 1 + kGap, available.top()), available.bottomRight()),
        QRect(QPoint(available.left(), main.bottom() + 1 + kGap), available.bottomRight()),
        QRect(available.topLeft(), QPoint(main.left() - 1 - kGap, available.bottom())),
        QRect(available.topLeft(), QPoint(available.right(), main.top() - 1 - kGap)),
    };
    auto shown = [&wanted](const QRect &side) {
        return side.isValid() ? QSize(std::min(wanted.width(), side.width()), std::min(wanted.height(), side.height()))
                              : QSize();
    };
    auto area = [](const QSize &size) { return qint64(size.width()) * size.height(); };
    const QRect *best = nullptr;
    for (const QRect &side : sides)
        if (side.isValid() && (!best || area(shown(side)) > area(shown(*best))))
            best = &side;
    if (!best || mainFrame.isEmpty() || !available.intersects(mainFrame)) {
        const QSize size = wanted.boundedTo(available.size());
        return QRect(available.topLeft(), size);
    }
    // Next to the main window, level with its top or left edge where the side
    // leaves that room.
    const QSize size = shown(*best);
    const bool across = best == &sides[0] || best == &sides[2];
    QPoint place(best == &sides[2] ? best->right() + 1 - size.width() : best->left(),
                 best == &sides[3] ? best->bottom() + 1 - size.height() : best->top());
    if (across)
        place.setY(std::clamp(main.top(), best->top(), best->bottom() + 1 - size.height()));
    else
        place.setX(std::clamp(main.left(), best->left(), best->right() + 1 - size.width()));
    return QRect(place, size);
}
