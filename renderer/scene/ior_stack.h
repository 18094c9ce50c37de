// The refraction index stack of a ray: the media the ray is inside (the instances it entered)
// with their indices of refraction, so a refracted ray knows the index on both sides of the
// surface it crosses, also for nested transparent objects.
#pragma once

#include <cstdint>

namespace veltra {

class Instance;

constexpr int IOR_STACK_SIZE = 14;

struct IorStack {
  int16_t top = -1;                          // index of the top entry; -1 outside every object
  const Instance* ids[IOR_STACK_SIZE] = {};  // the instance each entry entered
  float iors[IOR_STACK_SIZE] = {};

  void reset() { top = -1; }
  // Copies another stack (warns first when its top is 14 or more).
  void copyFrom(const IorStack& other);
  // Pushes an entry (warns "Too much IORs." when the stack is full; the entry is dropped).
  void push(const Instance* id, float ior);
  // Pops the top entry (warns on an empty stack and stays empty).
  void pop();
  bool empty() const { return top < 0; }
  // The refraction ratio at a surface of instance id with index ior, updating the stack:
  // entering pushes, leaving the object on top pops.
  float refract(const Instance* id, float ior, float outsideIor = 1.0f);
};

}  // namespace veltra
