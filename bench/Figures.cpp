#include "Figures.h"

#include <cmath>

namespace {

// A value that is not a number meets no goal.
bool Met(const Figure &f)
{
    if (f.goal != Goal::None && !std::isfinite(f.value))
        return false;
    switch (f.goal) {
    case Goal::AtLeast:
        return f.value >= f.limit;
    case Goal::AtMost:
        return f.value <= f.limit;
    case Goal::None:
        break;
    }
    return true;
}

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(value) >= 1000 ? "%.0f" : "%.3g", value);
    return text;
}

}  // namespace

void Figures::fail(const std::string &name, const std::string &why)
{
    m_failures.push_back(name + ": " + why);
}

int Figures::missed() const
{
    int count = 0;
    for (const Figure &f : m_figures)
        count += Met(f) ? 0 : 1;
    return count;
}

void Figures::printTable(FILE *out) const
{
    std::fprintf(out, "%-28s %12s %-6s %10s %8s  %s\n", "figure", "value", "unit", "goal", "ratio", "");
    for (const Figure &f : m_figures) {
        std::string goal = "-";
        std::string ratio = "-";
        if (f.goal != Goal::None) {
            goal = (f.goal == Goal::AtLeast ? ">= " : "<= ") + Number(f.limit);
            ratio = f.limit != 0 ? Number(f.value / f.limit) : "-";
        }
        const char *verdict = f.goal == Goal::None ? "" : Met(f) ? "met" : "MISSED";
        std::fprintf(out, "%-28s %12s %-6s %10s %8s  %s\n", f.name.c_str(), Number(f.value).c_str(),
                     f.unit.c_str(), goal.c_str(), ratio.c_str(), verdict);
    }
    for (const std::string &failure : m_failures)
        std::fprintf(out, "NOT MEASURED  %s\n", failure.c_str());
}

bool Figures::writeJson(const std::string &path) const
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file, "{");
    const char *separator = "\n";
    for (const Figure &f : m_figures) {
        // JSON has no NaN or infinity.
        if (std::isfinite(f.value))
            std::fprintf(file, "%s  \"%s\": %.6g", separator, f.name.c_str(), f.value);
        else
            std::fprintf(file, "%s  \"%s\": null", separator, f.name.c_str());
        separator = ",\n";
    }
    std::fprintf(file, "\n}\n");
    return std::fclose(file) == 0;
}
