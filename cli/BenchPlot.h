// zq640ctl bench --plot: the throughput table as lines (a panel per
// direction, a line per depth over the transfer size) and the latency
// histogram, as one SVG picture. Written with Qt's XML writer: the picture
// is a few lines, bars and labels, which needs no plotting library, and the
// writer keeps the file well-formed.
#pragma once

#include <string>

#include "BenchFigures.h"

// False, with the reason, when the file could not be written whole.
bool WriteBenchPlot(const BenchResults &results, const std::string &path, std::string &error);
