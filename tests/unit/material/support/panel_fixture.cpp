/*
 * Resets the shared hold, pick mode and message box record around a test, and shows or removes
 * panels through the editor.
 */
#include "support/panel_fixture.h"

namespace veltra::material::test {

PanelTest::PanelTest() {
  SetMessageBoxEcho(false);
  ClearRecordedMessageBoxes();
  TheHold().Clear();
}

PanelTest::~PanelTest() {
  Close();
  TheHold().Clear();
  EndPickMode();
  ClearRecordedMessageBoxes();
  SetMessageBoxEcho(true);
}

RaytraceMtlPanel* PanelTest::Open(RaytraceMtl* m) {
  Close();
  panel = dynamic_cast<RaytraceMtlPanel*>(editor.Show(m ? m : mtl.get()));
  return panel;
}

void PanelTest::Close() {
  editor.Show(nullptr);
  // Showing null takes the panel away, so the pointer is cleared before anyone can use it.
  panel = nullptr;
}

std::vector<std::string> PanelTest::Boxes() const {
  std::vector<std::string> out;
  for (const MessageBoxRecord& b : RecordedMessageBoxes()) out.push_back(b.caption + ": " + b.text);
  return out;
}

}  // namespace veltra::material::test
