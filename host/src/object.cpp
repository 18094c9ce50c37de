/*
 * Implements the reference graph, its change messages and the registry that creates objects by
 * class. A maker's slots and a target's dependents_ list mirror each other, and ReplaceReference
 * updates both sides; when the last dependent leaves, the target is deleted unless a flag forbids
 * it. Deletion runs through DeleteMe, which notifies dependents, releases the object's own
 * references and then frees it. Messages travel the other way, from a target to its makers.
 */
#include "host/object.h"

#include <algorithm>
#include <unordered_set>

#include "host/storage.h"

// ---------------------------------------------------------------------------------------------
// Animatable

void Animatable::EnumAuxFiles(NameEnumCallback& nameEnum, DWORD flags) {
  auto* rm = dynamic_cast<ReferenceMaker*>(this);
  if (!rm) return;
  for (int i = 0; i < rm->NumRefs(); ++i) {
    ReferenceTarget* r = rm->GetReference(i);
    if (r) r->EnumAuxFiles(nameEnum, flags);
  }
}

// ---------------------------------------------------------------------------------------------
// ReferenceMaker

RefResult ReferenceMaker::ReplaceReference(int i, ReferenceTarget* target) {
  if (i < 0 || i >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(i);
  // Setting the same target again must stop here, or it would gain a second dependent entry for
  // one slot.
  if (old == target) return REF_SUCCEED;
  SetReference(i, target);
  // The new target is registered before the old one is released, because that release may delete a
  // whole chain of objects, and the new target could be one that only this chain was holding.
  if (target) target->AddDependent(this);
  if (old) {
    old->RemoveDependent(this);
    // The last dependent let go: the target deletes itself, unless the host holds it or it is
    // already being deleted (a reference cycle leads back to it).
    if (old->Dependents().empty() && !old->TestAFlag(A_HELD_BY_HOST | A_IS_DELETED))
      old->DeleteMe();
  }
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteReference(int i) { return ReplaceReference(i, nullptr); }

void ReferenceMaker::DeleteAllRefs() {
  for (int i = 0; i < NumRefs(); ++i)
    if (GetReference(i)) DeleteReference(i);
}

void ReferenceMaker::DeleteMe() {
  if (TestAFlag(A_IS_DELETED)) return;
  // Set before anything else, so that a cycle leading back here during the steps below neither
  // deletes the object twice nor re-enters this method.
  SetAFlag(A_IS_DELETED);
  if (auto* t = dynamic_cast<ReferenceTarget*>(this))
    t->NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED, 0xffffffffu, false);
  // Done while the object is still complete, so the virtual slot accessors reach the derived
  // class.
  DeleteAllRefs();
  DeleteThis();
}

int ReferenceMaker::Save(ISave* isave) { return IO_OK; }
int ReferenceMaker::Load(ILoad* iload) { return IO_OK; }

// ---------------------------------------------------------------------------------------------
// ReferenceTarget

void ReferenceTarget::NotifyDependents(Interval changeInt, PartID partID, RefMessage message,
                                       SClass_ID sclass, bool propagate) {
  // Copy: a dependent may drop its reference while it is told.
  std::vector<ReferenceMaker*> deps = dependents_;
  for (ReferenceMaker* d : deps) {
    // A dependent of another class is skipped along with everything above it, since propagation
    // only continues through dependents that were told.
    if (sclass != 0xffffffffu && d->SuperClassID() != sclass) continue;
    // A fresh copy for each dependent, so whatever one of them leaves in p goes only to its own
    // dependents.
    PartID p = partID;
    RefResult r = d->NotifyRefChanged(changeInt, this, p, message);
    // REF_STOP ends this branch only; the remaining dependents are still told.
    if (r == REF_STOP) continue;
    if (propagate) {
      if (auto* t = dynamic_cast<ReferenceTarget*>(d))
        t->NotifyDependents(changeInt, p, message, sclass, true);
    }
  }
}

ReferenceTarget::~ReferenceTarget() {
  std::vector<ReferenceMaker*> deps;
  // Slots still pointing here are cleared directly with SetReference, since ReplaceReference would
  // call back into this half-destroyed target. A maker listed twice is harmless: its second pass
  // finds no match.
  deps.swap(dependents_);
  for (ReferenceMaker* d : deps)
    for (int i = 0; i < d->NumRefs(); ++i)
      if (d->GetReference(i) == this) d->SetReference(i, nullptr);
}

// One entry per slot, not per maker: a maker holding this target in two slots is listed twice, and
// RemoveDependent takes out one entry, so the target lives until both slots let go.
void ReferenceTarget::AddDependent(ReferenceMaker* rm) { dependents_.push_back(rm); }

void ReferenceTarget::RemoveDependent(ReferenceMaker* rm) {
  auto it = std::find(dependents_.begin(), dependents_.end(), rm);
  if (it != dependents_.end()) dependents_.erase(it);
}

// ---------------------------------------------------------------------------------------------

static void Walk(Animatable* a, std::unordered_set<Animatable*>& seen,
                 const std::function<void(Animatable*)>& visit) {
  // Marking the object before descending ends cycles and visits a shared object once.
  if (!a || !seen.insert(a).second) return;
  visit(a);
  if (auto* rm = dynamic_cast<ReferenceMaker*>(a))
    for (int i = 0; i < rm->NumRefs(); ++i) Walk(rm->GetReference(i), seen, visit);
}

void ForEachReachable(Animatable* root, const std::function<void(Animatable*)>& visit) {
  std::unordered_set<Animatable*> seen;
  Walk(root, seen, visit);
}

// ---------------------------------------------------------------------------------------------
// ClassDirectory

ClassDirectory& ClassDirectory::Instance() {
  // Never deleted, so destructors of other static objects can still use the directory at exit.
  static ClassDirectory* dir = new ClassDirectory();
  return *dir;
}

void ClassDirectory::Register(ClassDesc* desc, const std::string& library) {
  if (!desc) return;
  // A descriptor keeps the library it was first registered with, and only unregistering that
  // library removes it.
  for (const ClassEntry& e : entries_)
    if (e.desc == desc) return;
  entries_.push_back(ClassEntry{desc, library});
}

void ClassDirectory::Unregister(const std::string& library) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const ClassEntry& e) { return e.library == library; }),
                 entries_.end());
}

// Two descriptors may share the same IDs; the one registered earlier wins.
ClassDesc* ClassDirectory::Find(SClass_ID sclass, Class_ID cid) const {
  for (const ClassEntry& e : entries_)
    if (e.desc->SuperClassID() == sclass && e.desc->ClassID() == cid) return e.desc;
  return nullptr;
}

ClassDesc* ClassDirectory::FindByName(SClass_ID sclass, const std::string& name) const {
  for (const ClassEntry& e : entries_)
    if (e.desc->SuperClassID() == sclass && name == e.desc->ClassName()) return e.desc;
  return nullptr;
}

Animatable* ClassDirectory::Create(SClass_ID sclass, Class_ID cid, BOOL loading) const {
  ClassDesc* d = Find(sclass, cid);
  // An unregistered class pair gives null, which callers have to handle.
  if (!d) return nullptr;
  // Descriptors answer a pointer to the Animatable base of the new object.
  return static_cast<Animatable*>(d->Create(loading));
}
