/*
 * Links hits in ascending t, with equal values kept in the order added; the list owns its entries,
 * because Clear deletes them, so an entry must not be freed elsewhere.
 */
#include "host/render.h"

void ISectList::Add(ISect* is) {
  if (!is) return;
  is->next = nullptr;
  if (!first || is->t < first->t) {
    is->next = first;
    first = is;
    return;
  }
  ISect* at = first;
  while (at->next && at->next->t <= is->t) at = at->next;
  is->next = at->next;
  at->next = is;
}

void ISectList::Clear() {
  while (first) {
    ISect* n = first->next;
    delete first;
    first = n;
  }
}

int ISectList::Count() const {
  int n = 0;
  for (ISect* i = first; i; i = i->next) ++n;
  return n;
}

ISect* GetNewISect() { return new ISect(); }
void DiscardISect(ISect* is) { delete is; }
