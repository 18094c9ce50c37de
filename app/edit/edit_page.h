// The editor's one web page: plain HTML and script that draw the render dialog's pages from
// /api/pages, post each change to /api/control and show /api/preview.png.
#pragma once

namespace veltra::app {

extern const char* const kEditPage;

}  // namespace veltra::app
