// The checked options of command.hpp.
#include "bench/commands/command.hpp"

#include "bench/draw/number_text.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

namespace bench {

std::optional<long long> parse_whole(std::string_view text) {
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, v);
    // A trailing character fails the parse: "12x" stops at 'x', so stop differs from end and the
    // result is nullopt; a value beyond long long gives result_out_of_range and fails too.
    if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
    return v;
}

std::optional<double> parse_number(std::string_view text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, v);
    // The same rules as parse_whole, with from_chars' general format, so text such as "1e3" gives
    // 1000.
    if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
    return v;
}

void bad_value(const std::string& name, const std::string& needs, const std::string& got) {
    // Thrown from an option's callback, the error leaves CLI11's parse unchanged.
    throw CLI::ValidationError(name + " needs " + needs + ", got '" + got + "'");
}

CLI::Option* add_whole(CLI::App& cmd, const std::string& name, int& into, int lo, int hi,
                       const std::string& help) {
    // When hi is int's maximum only the lower bound is named; with lo 10 the message reads "a
    // whole number of at least 10".
    const std::string needs =
        hi == std::numeric_limits<int>::max()
            ? "a whole number of at least " + std::to_string(lo)
            : "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return cmd
        .add_option_function<std::string>(
            name,
            [&into, name, needs, lo, hi](const std::string& s) {
                const auto v = parse_whole(s);
                // The range is checked on the long long before narrowing, so "3000000000" fails
                // here rather than wrapping in the cast below.
                if (!v || *v < lo || *v > hi) bad_value(name, needs, s);
                // into is bound by reference, so the variable must outlive the parse; it is
                // written only after the value passed the check.
                into = static_cast<int>(*v);
            },
            help)
        ->type_name("N")
        ->default_str(std::to_string(into));
}

CLI::Option* add_number(CLI::App& cmd, const std::string& name, double& into, NumberRange range,
                        const std::string& help) {
    // With above_lo the message names lo as excluded, matching the strict comparison below.
    const std::string needs =
        range.above_lo
            ? "a number above " + number_text(range.lo) + " and at most " + number_text(range.hi)
            : "a number from " + number_text(range.lo) + " to " + number_text(range.hi);
    return cmd
        .add_option_function<std::string>(
            name,
            [&into, name, needs, range](const std::string& s) {
                const auto v = parse_number(s);
                // Written so that NaN fails every comparison.
                if (!v || !(range.above_lo ? *v > range.lo : *v >= range.lo) || !(*v <= range.hi))
                    bad_value(name, needs, s);
                // A rejected value throws before this line, leaving into at its default.
                into = *v;
            },
            help)
        ->type_name("X")
        ->default_str(number_text(into));
}

} // namespace bench
