// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Why something was not done: words for the user in the program, for the log in the service, or
// the parts of a refusal that each says in its own words.
template <typename Reason> struct Failure {
    Reason reason;
};
template <typename Reason> Failure(Reason) -> Failure<Reason>;

// What a step gives, or the failure that stands in its place: the one way the program and its
// service say whether something worked. A failure's reason converts on the way out, so
// `return Failure{"not a regular file"};` suits a step whose reasons are std::string.
template <typename T, typename Reason> class [[nodiscard]] Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    template <typename From, typename = std::enable_if_t<std::is_constructible_v<Reason, From>>>
    Expected(Failure<From> failure)
        : m_state(std::in_place_index<1>, Failure<Reason>{Reason(std::move(failure.reason))})
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() & { return std::get<0>(m_state); }
    const T& operator*() const& { return std::get<0>(m_state); }
    T&& operator*() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &std::get<0>(m_state); }
    const T* operator->() const { return &std::get<0>(m_state); }
    // Why it failed; asked of a failure only.
    const Reason& reason() const { return std::get<1>(m_state).reason; }

private:
    std::variant<T, Failure<Reason>> m_state;
};

// A step that gives nothing but done, or why not.
template <typename Reason> class [[nodiscard]] Expected<void, Reason> {
public:
    Expected() = default;
    template <typename From, typename = std::enable_if_t<std::is_constructible_v<Reason, From>>>
    Expected(Failure<From> failure) : m_failure(Failure<Reason>{Reason(std::move(failure.reason))})
    {
    }

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    // Why it failed; asked of a failure only.
    const Reason& reason() const { return m_failure->reason; }

private:
    std::optional<Failure<Reason>> m_failure;
};
