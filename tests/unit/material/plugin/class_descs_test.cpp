/*
 * Asks the plugin library for its description, class count and version, walks the class
 * descriptors by index, and creates and deletes one object from each to compare its identity with
 * that of its descriptor. A second test covers a material created for loading, which has no
 * parameter block or maps until a file fills it and must still answer the host's calls.
 */
#include "plugin/class_descs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "params/raytrace_mtl.h"
#include "support/mtl_test_util.h"
#include "veltra_test/raytrace_shade_context.h"

namespace veltra::material::test {
namespace {

TEST(MaterialLibrary, EntryPointsAnswerTheLibrarysIdentity) {
  EXPECT_STREQ(LIB_DESCRIPTION, " Veltra 1.5 Material ");
  EXPECT_EQ(LIB_NUM_CLASSES, 3);
  EXPECT_EQ(LIB_VERSION, 0x07D00500u);

  struct Expected {
    int isPublic;
    const char* name;
    SClass_ID sclass;
    Class_ID cid;
  };
  // The last two rows share a name and a Class_ID and differ only in super class, 0x1080 against
  // 0x0100, so the ID alone does not tell them apart.
  const Expected expected[] = {
      {1, "Veltra", 0x0C00, Class_ID(0x1ECDE349, 0x043AB210)},
      {0, "VT Texmaps", 0x1080, Class_ID(0x44DE42FE, 0x32874B64)},
      {0, "VT Texmaps", 0x0100, Class_ID(0x44DE42FE, 0x32874B64)},
  };
  for (int i = 0; i < 3; ++i) {
    ClassDesc* d = GetLibClassDesc(i);
    ASSERT_NE(d, nullptr) << "class " << i;
    EXPECT_EQ(d->IsPublic(), expected[i].isPublic) << "class " << i;
    EXPECT_STREQ(d->ClassName(), expected[i].name) << "class " << i;
    EXPECT_EQ(d->SuperClassID(), expected[i].sclass) << "class " << i;
    EXPECT_EQ(d->ClassID(), expected[i].cid) << "class " << i;
    EXPECT_STREQ(d->Category(), "") << "class " << i;
    auto* obj = static_cast<Animatable*>(d->Create(0));
    ASSERT_NE(obj, nullptr) << "class " << i;
    EXPECT_EQ(obj->ClassID(), expected[i].cid) << "class " << i;
    CStr name;
    obj->GetClassName(name);
    EXPECT_EQ(name, expected[i].name) << "class " << i;
    static_cast<ReferenceMaker*>(obj)->DeleteMe();
  }
  // -1 and 3 lie just outside the valid indices 0 to 2 and must give null rather than a
  // neighbouring descriptor.
  for (int i : {-1, 3, 100}) EXPECT_EQ(GetLibClassDesc(i), nullptr) << "class " << i;
}

TEST(MaterialLibrary, CreatingForLoadingLeavesTheMaterialEmptyAndSafe) {
  MtlPtr fresh = NewMtl(false);
  EXPECT_NE(fresh->pblock, nullptr);
  EXPECT_NE(fresh->maps, nullptr);

  MtlPtr loading = NewMtl(true);
  EXPECT_EQ(loading->pblock, nullptr);
  EXPECT_EQ(loading->maps, nullptr);
  // Nothing the host may ask before the file fills it crashes.
  Interval valid = FOREVER;
  loading->Update(0, valid);
  loading->Requirements(0);
  loading->SetOpacity(0.5f, 0);
  loading->SetSubTexmap(3, nullptr);
  FakeShadeContext sc;
  loading->Shade(sc);
  EXPECT_EQ(loading->GetSubTexmap(3), nullptr);
}

}  // namespace
}  // namespace veltra::material::test
