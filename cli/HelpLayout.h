// Help text in two columns: names on the left, descriptions wrapped to the
// terminal's usual width on the right, Chinese characters counted as two
// columns wide.
#pragma once

#include <QString>

#include <utility>
#include <vector>

using HelpRows = std::vector<std::pair<QString, QString>>;

// The rows indented, with a heading line above them; empty without rows.
QString HelpSection(const QString &heading, const HelpRows &rows);
