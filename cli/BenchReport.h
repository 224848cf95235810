// What zq640ctl bench measured, as JSON members of the summary and as tables
// for people.
#pragma once

#include <QJsonObject>

#include <cstdio>

#include "BenchFigures.h"

QJsonObject BenchJson(const BenchResults &results);
void PrintBenchText(const BenchResults &results, FILE *out);
