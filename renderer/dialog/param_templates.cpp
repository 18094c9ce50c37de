/*
 * Fills the render dialog's pages and the Extra dialog with groups and controls, and ties most
 * controls by name to a renderer parameter. A group is added under a title, and the same title is
 * handed to the controls that belong in it. Spinners, check boxes and radio buttons go through
 * three helpers, so a spinner's kind, limits and step follow the parameter table. No parameter
 * values are read here: the panel code finds controls by id and loads or stores them through the
 * setting name, so ids and names must stay in step with it.
 */
#include "dialog/param_templates.h"

#include "params/renderer_parameters.h"

namespace veltra {

namespace {

// A spinner over a parameter: integer or float by the parameter's kind, its range and step.
Spinner* ParamSpinner(ControlHost& h, int id, const char* label, const char* group,
                      const char* param, bool autoScale = false) {
  // The name must be in the parameter table, because the row is dereferenced right after the
  // assert.
  const ParameterInfo* row = FindParameter(param);
  assert1(row != nullptr);
  // Every kind other than FLOAT gets an integer spinner, and Store later reads such a spinner with
  // GetIVal.
  const bool isFloat = row->kind == ParameterKind::FLOAT;
  Spinner* s = h.AddSpinner(id, label, group, isFloat ? Spinner::Float : Spinner::Int);
  s->SetLimits(float(row->minValue), float(row->maxValue), false);
  s->SetScale(float(row->step));
  // Auto scale is dropped for an integer parameter even when the caller asks for it.
  s->SetAutoScale(isFloat && autoScale);
  s->SetSetting(param);
  return s;
}

// Ties a check box to a flag. With inverted set, the box shows the opposite of the parameter, so a
// ticked box stores 0 and a cleared one stores 1.
CheckBox* ParamCheck(ControlHost& h, int id, const char* label, const char* group,
                     const char* param, bool inverted = false) {
  CheckBox* c = h.AddCheckBox(id, label, group);
  c->SetSetting(param, inverted);
  return c;
}

// Makes one button of a set that shares a parameter; value is the number this button stands for.
// Load ticks the button whose single setting value equals the parameter.
RadioButton* ParamRadio(ControlHost& h, int id, const char* label, const char* group,
                        const char* param, int value) {
  RadioButton* r = h.AddRadioButton(id, label, group);
  r->SetSetting(param, false, {double(value)});
  return r;
}

}  // namespace

// The texts given here are starting values: ProgressInit finds the labels by id and writes "Yes"
// over "No" only for flags that are set, so "No" must stay as the default. The last three begin
// empty and get their numbers there.
void ProgressPageTemplate(ControlHost& p) {
  const char* g = "Rendering parameters";
  p.AddGroup(1000, g);
  p.AddLabel(IDC_PROG_ANTIALIASING, "Anti-Aliasing:", g, "No")->SetSetting("antiAliasing");
  p.AddLabel(IDC_PROG_FILTERMAPS, "Filter Maps:", g, "No")->SetSetting("filterMaps");
  p.AddLabel(IDC_PROG_MAPPING, "Mapping:", g, "No")->SetSetting("mapping");
  p.AddLabel(IDC_PROG_SHADOWS, "Shadows:", g, "No")->SetSetting("shadows");
  p.AddLabel(IDC_PROG_OBJECTBLUR, "Object Motion Blur", g, "No")->SetSetting("objectMotionBlur");
  p.AddLabel(IDC_PROG_AUTOREFLECT, "Auto Reflect/Refract", g, "No")
      ->SetSetting("autoReflectRefract");
  p.AddLabel(IDC_PROG_SOFTSHADOWS, "Raytraced Soft Shadows:", g, "No")->SetSetting("softShadows");
  p.AddLabel(IDC_PROG_PIXELSIZE, "Pixel Size", g, "")->SetSetting("pixelSize");
  p.AddLabel(IDC_PROG_REFLECTION_TL, "Trace Level Reflection:", g, "")
      ->SetSetting("reflectionTraceLevel");
  p.AddLabel(IDC_PROG_REFRACTION_TL, "Trace Level Refraction:", g, "")
      ->SetSetting("refractionTraceLevel");
}

void MainPageTemplate(ControlHost& p) {
  const char* opt = "Options:";
  p.AddGroup(1090, opt);
  ParamSpinner(p, IDC_REFLECTION_TL, "Reflection TL :", opt, "reflectionTraceLevel");
  ParamSpinner(p, IDC_REFRACTION_TL, "Refraction TL:", opt, "refractionTraceLevel");
  ParamCheck(p, IDC_MAPPING, "Mapping", opt, "mapping");
  ParamCheck(p, IDC_SHADOWS, "Shadows", opt, "shadows");
  ParamCheck(p, IDC_AUTOREFLECT, "Auto Reflect/Refract and Mirrors", opt, "autoReflectRefract");
  ParamSpinner(p, IDC_ITERATIONS, "Rendering Iterations", opt, "renderingIterations");

  const char* aa = "Anti-Aliasing:";
  p.AddGroup(1091, aa);
  ParamCheck(p, IDC_ANTIALIASING, "Anti-Aliasing", aa, "antiAliasing");
  ParamSpinner(p, IDC_THRESHOLD, "Threshold:", aa, "antiAliasingThreshold");
  ParamCheck(p, IDC_FILTERMAPS, "Filter Maps", aa, "filterMaps");
  ParamSpinner(p, IDC_PIXELSIZE, "Pixel Size:", aa, "pixelSize", true);

  const char* ob = "Object Motion Blur:";
  p.AddGroup(1092, ob);
  ParamCheck(p, IDC_OBJECTBLUR, "Apply", ob, "objectMotionBlur");
  ParamSpinner(p, IDC_OBJECTBLUR_DURATION, "Duration (frames):", ob, "objectBlurDuration", true);
  // MainProc looks up this spinner and the samples spinner by id on every change and uses both
  // without a null test, so both must stay on this page.
  ParamSpinner(p, IDC_OBJECTBLUR_SUBDIVISIONS, "Duration Subdivisions:", ob,
               "objectBlurSubdivisions");
  ParamSpinner(p, IDC_OBJECTBLUR_SAMPLES, "Samples:", ob, "objectBlurSamples");

  const char* ib = "Image Motion Blur:";
  p.AddGroup(1093, ib);
  ParamCheck(p, IDC_IMAGEBLUR, "Apply", ib, "imageMotionBlur");
  ParamSpinner(p, IDC_IMAGEBLUR_DURATION, "Duration (frames):", ib, "imageBlurDuration", true);
  ParamCheck(p, IDC_IMAGEBLUR_ENVIRONMENT, "Apply to Environment Map", ib, "imageBlurEnvironment");

  const char* sp = "Specials:";
  p.AddGroup(1094, sp);
  ParamSpinner(p, IDC_OCTREE_MEMORY, "Memory For Octree  (MB)", sp, "octreeMemory");
  ParamSpinner(p, IDC_ZBUF_MEMORY, "Memory For ZBuf  (MB)", sp, "zbufMemory")->Hide();
  ParamSpinner(p, IDC_ZBUF_LINES, "Lines For ZBuf", sp, "zbufLines");
  Button* yres = p.AddButton(IDC_USE_YRES, "Use YRes", sp);
  // Neither Load nor Store has a case for a button, so this setting moves no value by itself;
  // MainProc handles the click by its id.
  yres->SetSetting("zbufLines");
  yres->SetTooltip("Sets Lines For ZBuf to the output height");
  p.AddLabel(IDC_USED_OCTREE_MEMORY, "Used Octree Memory Last Render:", sp, "0")
      ->SetSetting("usedOctreeMemory");
  p.AddLabel(IDC_USED_ZBUF_MEMORY, "Used Zbuf Memory Last Render:", sp, "0")
      ->SetSetting("usedZbufMemory");
  ParamCheck(p, IDC_RAYTRACE_THESE_GUYS, "Raytrace these guys", sp, "raytraceTheseGuys")->Hide();
}

void ExpertPageTemplate(ControlHost& p) {
  // ShowRenderMethod picks out the radio buttons by comparing their group with this same text, so
  // a new title has to be changed there too.
  const char* rm = "Render Method";
  p.AddGroup(1190, rm);
  // The method buttons are display only: the two visible ones are disabled, the rest hidden, and
  // the panel derives the method from the camera type and depth of field.
  ParamRadio(p, IDC_METHOD_SCANLINE, "Scanline", rm, "renderMethod", RENDER_METHOD_SCANLINE)
      ->Disable();
  ParamRadio(p, IDC_METHOD_NONE, "None", rm, "renderMethod", RENDER_METHOD_NONE)->Disable();
  ParamRadio(p, IDC_METHOD_DBUF8X8, "Dbuf8x8", rm, "renderMethod", RENDER_METHOD_DBUF8X8)->Hide();
  ParamRadio(p, IDC_METHOD_ZBUF, "Zbuf", rm, "renderMethod", RENDER_METHOD_ZBUF)->Hide();
  ParamRadio(p, IDC_METHOD_A8X8, "A8x8", rm, "renderMethod", RENDER_METHOD_A8X8)->Hide();
  p.AddLabel(IDC_METHOD_TEXT, "", rm, METHOD_TEXT_BLANK);

  ParamSpinner(p, IDC_SAMPLES_PER_PIXEL, "Samples Per Pixel", "", "samplesPerPixel");

  const char* ce = "Camera Effects";
  p.AddGroup(1191, ce);
  DropDown* list = p.AddDropDown(IDC_CAMERA_LIST, "", ce);
  std::vector<double> values;
  for (const char* e : CAMERA_LIST_ENTRIES) {
    list->AddItem(e);
    // The size is read before the push, so entry 0 gets 1, entry 1 gets 2 and the sixth entry gets
    // 6, the same entry + 1 rule that ExpertProc uses.
    values.push_back(double(values.size() + 1));
  }
  list->SetSetting("cameraType", false, values);
  ParamSpinner(p, IDC_FOV, "Fov:", ce, "fov");
  ParamCheck(p, IDC_DEPTH_OF_FIELD, "Depth Of Fields", ce, "depthOfField");
  ParamSpinner(p, IDC_APERTURE, "Aperture:", ce, "aperture");

  const char* so = "Special Options:";
  p.AddGroup(1192, so);
  ParamCheck(p, IDC_SOFT_SHADOWS, "Raytraced Soft Shadows", so, "softShadows");
  ParamCheck(p, IDC_INTERNAL_REFLECTION, "Internal Reflection", so, "internalReflection");
  ParamCheck(p, IDC_RENDER_OVER_IMAGE, "Render Over Existing Image", so, "renderOverImage");
  ParamCheck(p, IDC_REGION, "Region From-To:", so, "regionEnabled");
  p.AddNumberField(IDC_REGION_FROM, "From", so)->SetSetting("regionFrom");
  p.AddNumberField(IDC_REGION_TO, "To", so)->SetSetting("regionTo");
  ParamCheck(p, IDC_SHADOW_ATMOSPHERIC, "Shadow Atmospheric", so, "shadowAtmospheric");
  // The parameter is the negative of the label, hence inverted: ticking the box stores 0 in
  // noEdgeEnhancement.
  ParamCheck(p, IDC_EDGE_ENHANCEMENT, "Edge Enhancement", so, "noEdgeEnhancement", true);
  ParamCheck(p, IDC_COPY_MESHES, "if Atmospherics don\xc2\xb4t render", so, "copyMeshes");
  p.AddButton(IDC_ABOUT, "About...", so);
  ParamCheck(p, IDC_LOAD_IMAGE_CHECK, "Load Image", so, "loadOverImage")->Hide();
  Button* load = p.AddButton(IDC_LOAD_IMAGE, "Load Image", so);
  load->SetSetting("overImageName");
  load->Hide();

  const char* spd = "Speed Options:";
  p.AddGroup(1193, spd);
  ParamSpinner(p, IDC_MINIMUM_WEIGHT, "Minimum Weight", spd, "minimumWeight");
  ParamSpinner(p, IDC_TRIANGLES_PER_VOXEL, "Triangles Per Voxel", spd, "trianglesPerVoxel");
  ParamSpinner(p, IDC_TRANSPARENT_PER_VOXEL, "Transparent Triangles Per Voxel", spd,
               "transparentTrianglesPerVoxel");
  ParamSpinner(p, IDC_OBJECTS_PER_VOXEL, "ObjPerVoxel:", spd, "objectsPerVoxel");
  ParamCheck(p, IDC_ADAPTIVE_SUPERSAMPLING, "Adaptiv Supersampling for Raytrace", spd,
             "adaptiveSupersampling")
      ->Hide();
  p.AddButton(IDC_EXTRA, "Extra", spd)->SetOpensDialog(true);
}

void ExtraDialogTemplate(ControlHost& d) {
  ParamCheck(d, IDC_OLDCLIP, "OldClip", "", "oldClip");
  ParamSpinner(d, IDC_OCTREE_DEPTH, "Octree Depth:", "", "octreeDepth");
  ParamCheck(d, IDC_TEST_NEW_OCTREE, "TestNewOctreeAbbruch", "", "testNewOctreeAbbruch");
  ParamCheck(d, IDC_ZDEBUG, "ZDbg", "", "zDebug")->Hide();
  const char* sm = "Subdivision Method";
  d.AddGroup(1390, sm)->Hide();
  // Hidden buttons still take part: Init ticks the one that matches subdivisionMethod and OK
  // stores the ticked one back, so a value from 1 to 5 survives the dialog unchanged.
  ParamRadio(d, IDC_SUBDIV_BSP, "Bsp", sm, "subdivisionMethod", 1)->Hide();
  ParamRadio(d, IDC_SUBDIV_OLDOCT, "OldOct", sm, "subdivisionMethod", 2)->Hide();
  ParamRadio(d, IDC_SUBDIV_NEWOCT, "NewOct", sm, "subdivisionMethod", 3)->Hide();
  ParamRadio(d, IDC_SUBDIV_SLAP, "Slap", sm, "subdivisionMethod", 4)->Hide();
  ParamRadio(d, IDC_SUBDIV_OCTNET, "Octnet", sm, "subdivisionMethod", 5)->Hide();
  d.AddButton(IDOK, "OK", "");
  d.AddButton(IDCANCEL, "Cancel", "");
}

}  // namespace veltra
