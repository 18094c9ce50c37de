// A table that owns its entries and hands them out as plain pointers: the subsystems index and
// iterate it like a vector of pointers (through a const view too: the entries stay writable,
// as a thread record is by its worker), but only the table deletes what it holds.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace veltra {

template <typename T>
class OwnedTable {
 public:
  T* operator[](size_t i) const { return view_[i]; }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  typename std::vector<T*>::const_iterator begin() const { return view_.begin(); }
  typename std::vector<T*>::const_iterator end() const { return view_.end(); }

  // Takes p over and answers it; when the table cannot grow, p is deleted and the failure
  // (std::bad_alloc) passed on.
  T* push_back(std::unique_ptr<T> p) {
    view_.reserve(view_.size() + 1);
    T* raw = p.get();
    owned_.push_back(std::move(p));
    view_.push_back(raw);  // within the reserved capacity: cannot fail
    return raw;
  }
  // Deletes the entries from n on.
  void truncate(size_t n) {
    if (n >= view_.size()) return;
    view_.resize(n);
    owned_.resize(n);
  }
  void clear() { truncate(0); }

 private:
  std::vector<std::unique_ptr<T>> owned_;
  std::vector<T*> view_;
};

}  // namespace veltra
