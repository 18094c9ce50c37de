// ${NAME} and ${NAME:-default} in names and paths a scene gives, filled from the environment.
#pragma once

#include <functional>
#include <string>

namespace veltra::app {

struct Expansion {
  enum class Failure { None, NotAllowed, Unset };
  std::string text;  // the expanded text (empty on failure)
  Failure failure = Failure::None;
  std::string variable;  // the variable that failed
};

// Replaces every ${NAME} by the variable's value and every ${NAME:-default} by the value, or by
// the default where the variable is unset or empty. A "${" without its "}" stays as it is.
// `allowed` decides which names may be read at all; the first name it refuses, or the first unset
// name without a default, ends the expansion.
Expansion ExpandEnvironment(const std::string& text,
                            const std::function<bool(const std::string&)>& allowed);

}  // namespace veltra::app
