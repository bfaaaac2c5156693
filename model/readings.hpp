// The aircraft's values as a person reads them: each read from the token store as the gauges read
// it, converted to a unit people use (rpm, degrees Celsius, litres, volts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace model {

struct Reading {
    std::string name;
    double value = 0;
    std::string unit;
    bool held = false;                    // a token it is read from is set by hand
    bool charted = false;                 // kept in the reading history the page charts
    std::uint32_t token = 0;              // the token it is read from (the first, when several)
    std::vector<std::uint32_t> from = {}; // every token it is read from
};

// Every reading, from the tokens as `token` gives them; `held` is left false (whoever pins
// tokens marks the readings they feed).
std::vector<Reading> readings(const std::function<double(std::uint32_t)>& token);

} // namespace model
