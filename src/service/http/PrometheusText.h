// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes the Prometheus text exposition format (version 0.0.4): HELP and TYPE once a family,
// then one line a sample, with label values and help texts escaped.
class PrometheusText {
public:
    using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

    // Starts a family; `type` is counter, gauge or histogram.
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, const Labels& labels, double value);
    void sample(std::string_view name, const Labels& labels, std::uint64_t value);
    // A histogram's samples from counts per bucket (not yet cumulative); `counts` has one more
    // entry than `bounds`, for the values above the last bound (+Inf).
    void histogram(std::string_view name, const Labels& labels, std::span<const double> bounds,
                   std::span<const std::uint64_t> counts, double sum);

    const std::string& text() const { return m_text; }

    // A number as the format reads it: +Inf, -Inf, NaN, or the shortest text that reads back.
    static std::string number(double value);
    static std::string escapedLabelValue(std::string_view value);

private:
    void labelsAndValue(std::string_view name, const Labels& labels, std::string_view extraName,
                        std::string_view extraValue, std::string_view value);

    std::string m_text;
};
