// `veltra edit SCENE`: the render dialog in a web page. A local HTTP server loads the scene and
// the renderer as `veltra render` does, opens the renderer's render dialog on the host's control
// model and serves one page that draws its pages, operates its controls as a user would and
// shows a preview rendered through the real renderer. It listens on 127.0.0.1 only and answers
// only requests that carry its random token and come from its own address (Host and Origin).
// docs/editor.md is the reference.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/plugin_loader.h"

namespace veltra::app {

struct EditRequest {
  std::string scene;
  int port = 0;      // 0: any free port
  bool open = true;  // open the page in the desktop's browser
  std::vector<std::string> searchPaths;
  std::string renderer;  // renderer class name (empty: the scene's, else the first)
};

// Serves until SIGINT or SIGTERM. The address line goes to out ("Open http://...").
int RunEdit(const EditRequest& request, const PluginLoadReport& plugins, std::ostream& out,
            std::ostream& err);

}  // namespace veltra::app
