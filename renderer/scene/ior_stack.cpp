#include "scene/ior_stack.h"

#include <algorithm>

#include "host/core.h"

namespace veltra {

namespace {
void warn(const char* text) { MessageBox(nullptr, text, "Warning", MB_OK); }
}  // namespace

void IorStack::copyFrom(const IorStack& other) {
  if (other.top >= IOR_STACK_SIZE) warn("Buffer-Overflow of IOR. Press key...");
  // A top beyond the entries (only possible in a damaged record) is kept inside them.
  top = std::min<int16_t>(other.top, IOR_STACK_SIZE - 1);
  std::copy(other.ids, other.ids + IOR_STACK_SIZE, ids);
  std::copy(other.iors, other.iors + IOR_STACK_SIZE, iors);
}

void IorStack::push(const Instance* id, float ior) {
  if (top + 1 >= IOR_STACK_SIZE) {
    // The entry cannot be stored; top stays on the last stored entry.
    warn("Too much IORs.");
    return;
  }
  ++top;
  ids[top] = id;
  iors[top] = ior;
}

void IorStack::pop() {
  --top;
  if (top < -1) {
    warn("VT: IORs: Nesting error.");
    top = -1;
  }
}

float IorStack::refract(const Instance* id, float ior, float outsideIor) {
  if (top < 0) {
    push(id, ior);
    return outsideIor / ior;
  }
  if (ids[top] == id) {
    pop();
    return ior / (top >= 0 ? iors[top] : outsideIor);
  }
  const float ratio = iors[top] / ior;
  push(id, ior);
  return ratio;
}

}  // namespace veltra
