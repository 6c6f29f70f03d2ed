#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pm::desktop {

// A value or the plain error text that a command rejects with.
template <typename T> class Result {
  public:
    Result(T value) : m_state(std::move(value)) {}
    static Result error(std::string text) { return Result(Error{std::move(text)}); }

    bool ok() const { return m_state.index() == 0; }
    T const& value() const { return std::get<0>(m_state); }
    T& value() { return std::get<0>(m_state); }
    std::string const& error_text() const { return std::get<1>(m_state).text; }

  private:
    struct Error {
        std::string text;
    };
    explicit Result(Error e) : m_state(std::move(e)) {}
    std::variant<T, Error> m_state;
};

struct Unit {};

} // namespace pm::desktop
