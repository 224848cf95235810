// What the tables of codes share: a row per value, found by value (never by
// order), the last row answering for any value the table does not know.
#pragma once

#include <cstdint>

// The row whose `member` is `value`; the table's last row when none is.
template <typename Table, typename Member, typename Value>
constexpr const auto &RowWhere(const Table &table, Member member, Value value)
{
    for (const auto &row : table)
        if (row.*member == value)
            return row;
    return table.back();
}

// Whether every value from `first` to `last` has exactly one row.
template <typename Table, typename Member>
constexpr bool EachValueHasOneRow(const Table &table, Member member, int32_t first, int32_t last)
{
    for (int32_t value = first; value <= last; ++value) {
        int rows = 0;
        for (const auto &row : table)
            rows += static_cast<int32_t>(row.*member) == value;
        if (rows != 1)
            return false;
    }
    return true;
}
