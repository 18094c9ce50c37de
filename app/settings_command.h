// `veltra settings [SCENE]`: the renderer's pages of the render dialog as text (or JSON), group
// by group: each control with its label, current value (the scene's, else the default), range
// and the setting it edits, the dialogs its buttons open, and the settings without a control.
//
// Command-line edits of renderer settings (--set name=value) go through the same dialog: each
// value is put into its control as a user would, the dialog's couplings follow, and the dialog is
// accepted; an edit that a later edit's coupling undoes is refused naming both settings.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/render.h"
#include "host/ui.h"
#include "job.h"
#include "loaders/loaded_scene.h"

namespace veltra::app {

struct SettingsRequest {
  std::string scene;              // empty: the built-in demo scene
  std::vector<std::string> sets;  // name=value
  std::vector<std::string> searchPaths;
  std::string renderer;  // renderer class name (empty: the scene's, else the first)
  bool json = false;
};

// The renderer class a command runs: the one asked for by name, else the one the scene was saved
// with, else the first public one. Null with the reason in error (an unknown name lists the
// renderer classes there are; without any, the plug-in directory is named).
ClassDesc* ChooseRendererClass(const std::string& requested, const LoadedScene& scene,
                               const PluginLoadReport& plugins, std::string* error);

// The renderer a command runs on a scene: its class chosen as ChooseRendererClass chooses, made,
// and given the renderer chunks the scene was saved with (chosen, if given, takes the class).
// Null with the reason in error.
RendererPtr SceneRenderer(const std::string& requested, const LoadedScene& scene,
                          const PluginLoadReport& plugins, std::string* error,
                          ClassDesc** chosen = nullptr);

// Leaves out of the first `count` settings those the renderer has no parameter for: the built-in
// demo's own settings are for the Veltra renderer, another renderer keeps its defaults. The
// settings after them (the command line's) are all kept, for the renderer to refuse by name.
void DropUnknownSettings(Renderer& renderer, size_t count, std::vector<RendererSetting>& settings);

int RunSettings(const SettingsRequest& request, const PluginLoadReport& plugins, std::ostream& out,
                std::ostream& err);

// Applies the settings through the renderer's render dialog (outputHeight: what "Use YRes"
// takes); a renderer without a dialog takes them by name. False with "<place>: <why>".
bool ApplySettingsThroughDialog(Renderer& renderer, const std::vector<RendererSetting>& settings,
                                int outputHeight, std::string* error);

// The pages of the renderer's open render dialog (window holds them) and the dialogs its buttons
// open, as `veltra settings --json` writes them: {"pages": [...], "withoutControl": [...]}. Each
// dialog is opened and cancelled to read it.
nlohmann::ordered_json DescribeRenderDialog(RenderParamsWindow& window, Renderer& renderer);

}  // namespace veltra::app
