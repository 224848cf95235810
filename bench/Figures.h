// The figures of one bench run: a table for people, a JSON object for tools.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class Goal { None, AtLeast, AtMost };

struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
    Goal goal = Goal::None;
    double limit = 0;
};

class Figures {
public:
    void add(Figure figure) { m_figures.push_back(std::move(figure)); }
    // A figure that could not be measured; the run fails.
    void fail(const std::string &name, const std::string &why);

    const std::vector<Figure> &all() const { return m_figures; }
    bool failed() const { return !m_failures.empty(); }
    // Goals missed among the figures; a figure that is not a finite number
    // misses its goal.
    int missed() const;

    void printTable(FILE *out) const;
    bool writeJson(const std::string &path) const;

private:
    std::vector<Figure> m_figures;
    std::vector<std::string> m_failures;
};
