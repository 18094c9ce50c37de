/*
 * Copies the text in one pass from left to right, appending values as it goes, so a "${" inside a
 * substituted value is not expanded again.
 */
#include "env_expand.h"

#include <cstdlib>

namespace veltra::app {

Expansion ExpandEnvironment(const std::string& text,
                            const std::function<bool(const std::string&)>& allowed) {
  Expansion result;
  std::string& out = result.text;
  for (size_t i = 0; i < text.size();) {
    // The first } ends the reference, so a default cannot contain one: "${A:-x}y}" leaves "y}" as
    // plain text.
    const size_t end = text.compare(i, 2, "${") == 0 ? text.find('}', i + 2) : std::string::npos;
    if (end == std::string::npos) {
      out += text[i++];
      continue;
    }
    std::string name = text.substr(i + 2, end - i - 2), fallback;
    bool hasFallback = false;
    if (const size_t dash = name.find(":-"); dash != std::string::npos) {
      fallback = name.substr(dash + 2);
      name = name.substr(0, dash);
      hasFallback = true;
    }
    // Starts from a fresh Expansion, so text already expanded is dropped.
    const auto fail = [&](Expansion::Failure why) {
      Expansion failed;
      failed.failure = why;
      failed.variable = name;
      return failed;
    };
    // Asked before the environment is read; a default does not rescue a refused name.
    if (!allowed(name)) return fail(Expansion::Failure::NotAllowed);
    const char* v = std::getenv(name.c_str());
    if (v && *v)
      out += v;
    else if (hasFallback)
      out += fallback;
    else
      return fail(Expansion::Failure::Unset);
    i = end + 1;
  }
  return result;
}

}  // namespace veltra::app
