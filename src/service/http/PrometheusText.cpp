// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrometheusText.h"

#include <charconv>
#include <cmath>

namespace {

// HELP text: only the backslash and the line end need escaping.
std::string escapedHelp(std::string_view help)
{
    // Unlike label values, HELP text leaves double quotes as they are.
    std::string out;
    for (const char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string PrometheusText::number(double value)
{
    // std::to_chars would spell these "nan" and "inf", not the format's words.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // which fits in 32 chars.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string PrometheusText::escapedLabelValue(std::string_view value)
{
    std::string out;
    // The input size is only a lower bound, since each escape adds a byte.
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void PrometheusText::family(std::string_view name, std::string_view type, std::string_view help)
{
    // Names are written unescaped; only the help text passes through escapedHelp.
    m_text.append("# HELP ").append(name).append(" ").append(escapedHelp(help)).append("\n");
    m_text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void PrometheusText::labelsAndValue(std::string_view name, const Labels& labels,
                                    std::string_view extraName, std::string_view extraValue,
                                    std::string_view value)
{
    m_text.append(name);
    // Braces appear only when there is a label, so an unlabelled sample is just "name value".
    if (!labels.empty() || !extraName.empty()) {
        m_text += '{';
        bool first = true;
        for (const auto& [label, text] : labels) {
            if (!first)
                m_text += ',';
            first = false;
            m_text.append(label).append("=\"").append(escapedLabelValue(text)).append("\"");
        }
        if (!extraName.empty()) {
            if (!first)
                m_text += ',';
            // The extra value is not escaped. histogram passes only "le" with a number's text
            // here.
            m_text.append(extraName).append("=\"").append(extraValue).append("\"");
        }
        m_text += '}';
    }
    m_text.append(" ").append(value).append("\n");
}

void PrometheusText::sample(std::string_view name, const Labels& labels, double value)
{
    labelsAndValue(name, labels, {}, {}, number(value));
}

void PrometheusText::sample(std::string_view name, const Labels& labels, std::uint64_t value)
{
    labelsAndValue(name, labels, {}, {}, std::to_string(value));
}

void PrometheusText::histogram(std::string_view name, const Labels& labels,
                               std::span<const double> bounds,
                               std::span<const std::uint64_t> counts, double sum)
{
    const std::string bucket = std::string(name) + "_bucket";
    // Per-bucket counts are summed as they go. With counts {2,3,1} and bounds {0.1,1}, it writes
    // le="0.1" 2, le="1" 5, le="+Inf" 6, then _count 6.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        cumulative += counts[i];
        // Indices past the bounds get HUGE_VAL, which is infinity with IEEE doubles and is written
        // as "+Inf".
        const std::string bound = i < bounds.size() ? number(bounds[i]) : number(HUGE_VAL);
        labelsAndValue(bucket, labels, "le", bound, std::to_string(cumulative));
    }
    labelsAndValue(std::string(name) + "_sum", labels, {}, {}, number(sum));
    // The count is the final running total, that is, every bucket's entries together.
    labelsAndValue(std::string(name) + "_count", labels, {}, {}, std::to_string(cumulative));
}
