#pragma once
#include <webkit2/webkit2.h>

namespace platform {

// The one web context of the window's views: ephemeral (nothing of the web
// is kept on disk: the movies' requests are cached by our own proxy), our
// scheme for the Flash host page and the bundled runtime, and a preferred
// language (the runtime fails under the "C" locale).
WebKitWebContext* SharedWebContext();

// A view of that context with the settings every control shares.
GtkWidget* NewWebView();

}  // namespace platform
