#pragma once

#include <array>
#include <chrono>

/// The idle reconnect times the operator can choose from; a choice is a position in this table.
namespace ReconnectChoices {

struct SEntry
{
    const char *text;
    std::chrono::seconds span; // zero: never reset for idleness
};

inline constexpr std::array<SEntry, 9> kEntries{{
    {"Never", std::chrono::seconds(0)},
    {"5 sec", std::chrono::seconds(5)},
    {"10 sec", std::chrono::seconds(10)},
    {"30 sec", std::chrono::seconds(30)},
    {"1 min", std::chrono::minutes(1)},
    {"5 min", std::chrono::minutes(5)},
    {"10 min", std::chrono::minutes(10)},
    {"30 min", std::chrono::minutes(30)},
    {"1 hour", std::chrono::hours(1)},
}};

inline constexpr int kCount = static_cast<int>(kEntries.size());

constexpr bool IsValid(int choice)
{
    return choice >= 0 && choice < kCount;
}

} // namespace ReconnectChoices
