// The class descriptor through which the host lists and creates the renderer ("Veltra R2").
// One static object; the library's LibClassDesc(0) answers it.
#pragma once

#include "host/object.h"

namespace veltra {

class RaytraceRendererClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  // A new renderer with default parameters; null when memory runs out.
  void* Create(BOOL loading = 0) override;
  int BeginCreate() override { return 0; }
  int EndCreate() override { return 0; }
  const char* ClassName() override;
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override;
  const char* Category() override { return ""; }
  BOOL OkToCreate() override { return 1; }
  BOOL HasClassParams() override { return 0; }
  void EditClassParams(HWND hParent) override {}
  void ResetClassParams(BOOL fileReset = 0) override {}
  int NumActionTables() override { return 0; }
  void* GetActionTable(int i) override { return nullptr; }
  DWORD InitialRollupPageState() override { return 0; }
};

// The library's one descriptor.
ClassDesc* GetRaytraceRendererDesc();

// The library's description and version as the exports answer them.
constexpr const char* LIBRARY_DESCRIPTION = "Veltra Raytracer";
constexpr unsigned long LIBRARY_VERSION = 0x09C40500;  // host 2500, API 5, SDK revision 0

}  // namespace veltra
