/*
 * Exercises the reference system and the class directory. Probe objects refer to one another
 * through two slots, record the messages they receive and count their deletions by name, so a test
 * can build chains, shared targets and cycles and then see who was deleted and who was told. The
 * rule behind most of the cases is that a target deletes itself when its last dependent lets go,
 * unless the host holds it. The last test registers stack-allocated descriptors in the directory
 * and takes them out again before they go out of scope.
 */
#include "host/object.h"

#include <gtest/gtest.h>

#include <map>

#include "host/node.h"

namespace {

// A target that reports its deletion and the messages it receives, and may itself hold
// references (for chains and cycles).
class Probe : public ReferenceTarget {
 public:
  Probe(std::string name, std::map<std::string, int>& deleted)
      : name_(std::move(name)), deleted_(deleted) {}
  // Leaves out the references, the recorded messages and the stop flag, which start from their
  // defaults. The copy shares the original's name and counter, so both deletions are counted under
  // one name.
  Probe(const Probe& o)
      : ReferenceTarget(o), sclass(o.sclass), name_(o.name_), deleted_(o.deleted_) {}
  // The references are dropped here and not in a base destructor, because by then the calls to
  // GetReference and SetReference would no longer reach these overrides.
  ~Probe() override {
    DeleteAllRefs();
    ++deleted_[name_];
  }
  SClass_ID SuperClassID() override { return sclass; }
  int NumRefs() override { return 2; }
  ReferenceTarget* GetReference(int i) override { return refs_[i]; }
  void SetReference(int i, ReferenceTarget* r) override { refs_[i] = r; }
  // Records the message before answering, so a probe that stops the propagation still shows that
  // it was reached.
  RefResult NotifyRefChanged(Interval, ReferenceTarget* t, PartID&, RefMessage m) override {
    messages.push_back(m);
    return stop ? REF_STOP : REF_SUCCEED;
  }
  ReferenceTarget* Clone() override { return new Probe(*this); }

  SClass_ID sclass = HELPER_CLASS_ID;
  bool stop = false;
  std::vector<RefMessage> messages;

 private:
  std::string name_;
  std::map<std::string, int>& deleted_;
  ReferenceTarget* refs_[2] = {nullptr, nullptr};
};

class ReferenceTest : public ::testing::Test {
 protected:
  Probe* Make(const char* name) { return new Probe(name, deleted); }
  // Reading a name with [] adds an entry of 0, so tests that compare the whole map or its size do
  // so without looking up names first.
  std::map<std::string, int> deleted;
};

TEST_F(ReferenceTest, TargetDeletesItselfWhenTheLastDependentLetsGo) {
  Probe* a = Make("a");
  Probe* b = Make("b");
  Probe* t = Make("t");
  a->ReplaceReference(0, t);
  b->ReplaceReference(0, t);
  // Dependents are counted per reference, not per maker: a through slots 0 and 1 plus b make 3.
  a->ReplaceReference(1, t);  // the same maker twice
  EXPECT_EQ(t->Dependents().size(), 3u);
  a->DeleteReference(0);
  b->DeleteReference(0);
  EXPECT_EQ(deleted["t"], 0) << "a still holds it through reference 1";
  a->ReplaceReference(1, Make("u"));  // replacing releases the old target
  EXPECT_EQ(deleted["t"], 1);
  EXPECT_EQ(deleted["u"], 0);
  a->DeleteMe();  // releases u, which nothing else holds
  EXPECT_EQ(deleted["u"], 1);
  EXPECT_EQ(deleted["a"], 1);
  b->DeleteMe();
}

TEST_F(ReferenceTest, ObjectsHeldByTheHostOutliveTheirDependents) {
  Probe* maker = Make("maker");
  Probe* held = Make("held");
  // With this flag the loss of the last dependent deletes nothing, so the test has to call
  // DeleteMe itself at the end.
  held->SetAFlag(A_HELD_BY_HOST);
  maker->ReplaceReference(0, held);
  maker->DeleteReference(0);
  EXPECT_EQ(deleted["held"], 0);
  // A scene node is such an object.
  auto* node = new INode();
  // No flag is set on the node here, yet it survives its maker, as the next check reads it.
  maker->ReplaceReference(1, node);
  maker->DeleteMe();
  EXPECT_EQ(node->Dependents().size(), 0u);
  node->DeleteMe();
  held->DeleteMe();
  EXPECT_EQ(deleted["held"], 1);
}

TEST_F(ReferenceTest, DeletingATargetClearsItsDependentsReferences) {
  Probe* maker = Make("maker");
  Probe* t = Make("t");
  t->SetAFlag(A_HELD_BY_HOST);
  maker->ReplaceReference(0, t);
  // Here the target goes first, while a dependent still points at it: the slot must be nulled and
  // the maker told exactly once.
  t->DeleteMe();
  EXPECT_EQ(maker->GetReference(0), nullptr);
  ASSERT_EQ(maker->messages.size(), 1u);
  EXPECT_EQ(maker->messages[0], REFMSG_TARGET_DELETED);
  maker->DeleteMe();
}

TEST_F(ReferenceTest, ReferenceCyclesAreDeletedOnce) {
  Probe* a = Make("a");
  Probe* b = Make("b");
  Probe* c = Make("c");
  a->ReplaceReference(0, b);
  b->ReplaceReference(0, c);
  c->ReplaceReference(0, a);
  // Deleting a releases b, which releases c, which refers back to a while a is already being
  // deleted. That last step must not start a second deletion.
  a->DeleteMe();
  EXPECT_EQ(deleted, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
}

TEST_F(ReferenceTest, CloneStartsWithoutDependentsAndFlags) {
  Probe* maker = Make("maker");
  Probe* t = Make("t");
  maker->ReplaceReference(0, t);
  t->SetAFlag(A_WORK1 | A_HELD_BY_HOST);
  auto* copy = static_cast<Probe*>(t->Clone());
  EXPECT_TRUE(copy->Dependents().empty());
  EXPECT_FALSE(copy->TestAFlag(A_WORK1 | A_HELD_BY_HOST));
  maker->ReplaceReference(1, copy);
  // Had the copy inherited A_HELD_BY_HOST, it would stay alive here and the count for "t" would
  // remain 0.
  maker->DeleteReference(1);  // the copy's only dependent lets go: it deletes itself
  EXPECT_EQ(deleted["t"], 1);
  EXPECT_EQ(t->Dependents().size(), 1u);  // the original is untouched
  // Without the flag the original goes with its maker, the second deletion counted as "t".
  t->ClearAFlag(A_HELD_BY_HOST);
  maker->DeleteMe();
  EXPECT_EQ(deleted["t"], 2);
}

TEST_F(ReferenceTest, NotificationsPropagateUpTheDependents) {
  // top -> mid -> leaf (each refers to the next).
  Probe* top = Make("top");
  Probe* mid = Make("mid");
  Probe* leaf = Make("leaf");
  top->ReplaceReference(0, mid);
  mid->ReplaceReference(0, leaf);
  // The probes have super class HELPER_CLASS_ID, so a filter for cameras skips mid, and top, which
  // is only reached through mid, hears nothing either. 0xffffffff lets them through.
  struct Case {
    bool propagate;
    SClass_ID sclass;
    bool midStops;
    size_t midGets, topGets;
  } cases[] = {
      {true, 0xffffffffu, false, 1, 1},
      {false, 0xffffffffu, false, 1, 0},
      {true, 0xffffffffu, true, 1, 0},       // REF_STOP ends the propagation
      {true, CAMERA_CLASS_ID, false, 0, 0},  // only dependents of that super class
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Building the chain and earlier cases may have left messages, so each case starts from empty
    // lists.
    mid->messages.clear();
    top->messages.clear();
    mid->stop = cases[i].midStops;
    leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, cases[i].sclass, cases[i].propagate);
    EXPECT_EQ(mid->messages.size(), cases[i].midGets) << "case " << i;
    EXPECT_EQ(top->messages.size(), cases[i].topGets) << "case " << i;
  }
  // mid and leaf have no other dependents, so they follow top.
  top->DeleteMe();
  EXPECT_EQ(deleted.size(), 3u);
}

TEST_F(ReferenceTest, ReachableObjectsAreVisitedOnce) {
  Probe* root = Make("root");
  Probe* l = Make("l");
  Probe* r = Make("r");
  Probe* shared = Make("shared");
  root->ReplaceReference(0, l);
  root->ReplaceReference(1, r);
  l->ReplaceReference(0, shared);
  r->ReplaceReference(0, shared);
  shared->ReplaceReference(0, root);  // a cycle back to the root
  std::vector<Animatable*> seen;
  ForEachReachable(root, [&](Animatable* a) { seen.push_back(a); });
  // Depth first, in slot order: root, then l and what l reaches, then r. The second way to shared
  // through r and the way back to root add nothing.
  EXPECT_EQ(seen, (std::vector<Animatable*>{root, l, shared, r}));
  root->DeleteMe();
  EXPECT_EQ(deleted.size(), 4u);
}

class TestDesc : public ClassDesc {
 public:
  TestDesc(const char* name, Class_ID id) : name_(name), id_(id) {}
  int IsPublic() override { return 1; }
  // Goes through Animatable* before becoming void*, as a void* may only be cast back to the type
  // it came from. The object made is a node although the descriptor says helper, which shows that
  // the directory searches by the descriptor and not by the object.
  void* Create(BOOL) override { return static_cast<Animatable*>(new INode()); }
  const char* ClassName() override { return name_; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return id_; }
  const char* Category() override { return ""; }

 private:
  const char* name_;
  Class_ID id_;
};

TEST(ClassDirectory, FindsAndCreatesByClassAndForgetsALibrary) {
  TestDesc one("Test One", Class_ID(0x7e57d001, 1)), two("Test Two", Class_ID(0x7e57d001, 2));
  ClassDirectory& dir = ClassDirectory::Instance();
  // The directory is shared by the whole process and may already hold classes, so counts are taken
  // relative to this.
  const size_t before = dir.Entries().size();
  dir.Register(&one, "libtest");
  dir.Register(&two, "libtest");
  dir.Register(&one, "libtest");  // once only
  EXPECT_EQ(dir.Entries().size(), before + 2);
  EXPECT_EQ(dir.Find(HELPER_CLASS_ID, Class_ID(0x7e57d001, 2)), &two);
  // The super class is part of the key: the right class id under another super class finds
  // nothing.
  EXPECT_EQ(dir.Find(GEOMOBJECT_CLASS_ID, Class_ID(0x7e57d001, 2)), nullptr);
  EXPECT_EQ(dir.FindByName(HELPER_CLASS_ID, "Test One"), &one);
  Animatable* made = dir.Create(HELPER_CLASS_ID, Class_ID(0x7e57d001, 1));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->SuperClassID(), BASENODE_CLASS_ID);
  static_cast<INode*>(made)->DeleteMe();
  EXPECT_EQ(dir.Create(HELPER_CLASS_ID, Class_ID(0x7e57d001, 9)), nullptr);
  // Takes out both classes by library name, after which the directory no longer points at the
  // local descriptors.
  dir.Unregister("libtest");
  EXPECT_EQ(dir.Entries().size(), before);
  EXPECT_EQ(dir.Find(HELPER_CLASS_ID, Class_ID(0x7e57d001, 1)), nullptr);
}

}  // namespace
