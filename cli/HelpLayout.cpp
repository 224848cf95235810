#include "HelpLayout.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

constexpr int kLineWidth = 80;
constexpr int kIndent = 2;
constexpr int kGap = 2;

bool IsWide(char16_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

int Columns(QStringView text)
{
    int columns = 0;
    for (QChar c : text)
        columns += IsWide(c.unicode()) ? 2 : 1;
    return columns;
}

// Pieces a line may break after: a word with its trailing spaces, or one
// wide character.
std::vector<QString> Pieces(const QString &text)
{
    std::vector<QString> pieces;
    QString word;
    for (QChar c : text) {
        if (IsWide(c.unicode())) {
            if (!word.isEmpty())
                pieces.push_back(std::exchange(word, {}));
            pieces.emplace_back(c);
        } else {
            if (!c.isSpace() && !word.isEmpty() && word.back().isSpace())
                pieces.push_back(std::exchange(word, {}));
            word += c;
        }
    }
    if (!word.isEmpty())
        pieces.push_back(word);
    return pieces;
}

QStringList Wrap(const QString &text, int width)
{
    QStringList lines{QString()};
    int used = 0;
    for (const QString &piece : Pieces(text)) {
        const int columns = Columns(QStringView(piece).trimmed());
        if (used > 0 && used + columns > width) {
            lines.back() = lines.back().trimmed();
            lines.append(QString());
            used = 0;
        }
        lines.back() += piece;
        used += Columns(piece);
    }
    lines.back() = lines.back().trimmed();
    return lines;
}

}  // namespace

QString HelpSection(const QString &heading, const HelpRows &rows)
{
    if (rows.empty())
        return {};
    int nameColumns = 0;
    for (const auto &row : rows)
        nameColumns = std::max(nameColumns, Columns(row.first));
    const int descriptionAt = kIndent + nameColumns + kGap;
    const int descriptionWidth = std::max(kLineWidth - descriptionAt, kLineWidth / 3);
    QString text = heading + u'\n';
    for (const auto &[name, description] : rows) {
        const QStringList lines = Wrap(description, descriptionWidth);
        text += QString(kIndent, u' ') + name + QString(descriptionAt - kIndent - Columns(name), u' ') +
                lines.first() + u'\n';
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(descriptionAt, u' ') + lines[i] + u'\n';
    }
    return text;
}
