#include "platform/window/gtk_web_context.h"

#include <cctype>
#include <string>

#include "platform/share_folder.h"
#include "platform/window/flash_host_page.h"

namespace platform {
namespace {

const char* MimeType(const std::string& name) {
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".wasm")) return "application/wasm";
  if (name.ends_with(".map")) return "application/json";
  return "application/octet-stream";
}

// A plain file name of the runtime's folder: nothing that could leave it.
bool IsRuntimeFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

void Finish(WebKitURISchemeRequest* request, std::string body, const char* mime) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Fail(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void ServeScheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == kFlashHostPageUri) {
    std::string page = kFlashHostPage;
    const std::string marker = "PLAYER_VERSION";
    page.replace(page.find(marker), marker.size(), std::to_string(kFlashPlayerMajorVersion));
    Finish(request, std::move(page), "text/html");
    return;
  }
  const std::string folder = kRuffleFolderUri;
  if (!uri.starts_with(folder) || !IsRuntimeFileName(uri.substr(folder.size()))) return Fail(request);
  const std::string name = uri.substr(folder.size());
  // Streamed from the file: the runtime's 14 MB module read into memory for
  // each page would stay in the heap long after the page has it.
  GFile* file = g_file_new_for_path((RuffleFolder() / name).c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  GFileInputStream* stream = info ? g_file_read(file, nullptr, nullptr) : nullptr;
  if (stream) webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), g_file_info_get_size(info), MimeType(name));
  else Fail(request);
  if (stream) g_object_unref(stream);
  if (info) g_object_unref(info);
  g_object_unref(file);
}

}  // namespace

WebKitWebContext* SharedWebContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const gchar* languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(c, languages);
    webkit_web_context_register_uri_scheme(c, kFlashScheme, ServeScheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
    webkit_security_manager_register_uri_scheme_as_secure(security, kFlashScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kFlashScheme);
    return c;
  }();
  return context;
}

GtkWidget* NewWebView() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Software rendering: the canvas renderer needs no GPU, and a GPU-less
  // display (a virtual one included) gets no broken compositing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  // Sound starts with the user's first click on the movie, as in a browser:
  // a live audio context mixes silence all the time, about a tenth of a core.
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("STREMORA_WEB_CONSOLE") != nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedWebContext(), "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  return view;
}

}  // namespace platform
