// A raytrace material opened in a headless material editor, with a scripted interaction service
// answering the questions the panel asks, for the panel and conversion tests.
#pragma once

#include <gtest/gtest.h>

#include "host/core.h"
#include "host/ui.h"
#include "panels/raytrace_mtl_panel.h"
#include "support/mtl_test_util.h"

namespace veltra::material::test {

class PanelTest : public ::testing::Test {
 protected:
  PanelTest();
  ~PanelTest() override;

  // Opens the panel of mtl (the fixture's material by default) as the editor does.
  RaytraceMtlPanel* Open(RaytraceMtl* m = nullptr);
  // Deletes the open panel as the editor does when it shows something else.
  void Close();

  RollupPage* Basic() const { return panel->Page(PAGE_BASIC); }
  RollupPage* Extended() const { return panel->Page(PAGE_EXTENDED); }
  RollupPage* Maps() const { return panel->Page(PAGE_MAPS); }
  RollupPage* Dynamics() const { return panel->Page(PAGE_DYNAMICS); }
  RollupPage* Convert() const { return panel->Page(PAGE_CONVERT); }
  // The texts of the message boxes raised since the test began.
  std::vector<std::string> Boxes() const;

  MaterialEditor editor;
  ScriptedInteraction script;
  InteractionScope scope{&script};
  MtlPtr mtl = NewMtl();
  RaytraceMtlPanel* panel = nullptr;
};

}  // namespace veltra::material::test
