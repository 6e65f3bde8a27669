#include "platform/window/idle_inhibit.h"

#include <cstdlib>
#include <filesystem>

#include "platform/window/trace.h"

#ifdef STREMORA_HAVE_GIO
#include <gio/gio.h>
#endif

namespace platform {
namespace {

#ifdef STREMORA_HAVE_GIO
constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
// A local bus answers at once; a hung service must not hold the window up long.
constexpr int kCallTimeoutMs = 1000;

// The session bus, when the session names one: GLib would otherwise start a
// bus of its own for an X display (dbus-launch), which outlives the program.
GDBusConnection* SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (!(address && *address) && !(runtime && *runtime && std::filesystem::exists(std::string(runtime) + "/bus", ec)))
    return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    Trace("IdleInhibit no session bus: " + TraceQuote(error ? error->message : ""));
    g_clear_error(&error);
  }
  return bus;
}

GVariant* Call(const char* method, GVariant* arguments, const GVariantType* reply, std::string* failure) {
  GDBusConnection* bus = SessionBus();
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(arguments));
    *failure = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(bus, kService, kPath, kService, method, arguments, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!result) {
    *failure = error ? error->message : "no answer";
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return result;
}
#endif

}  // namespace

void IdleInhibit::Hold(const std::string& application, const std::string& reason) {
  if (cookie_) return;
#ifdef STREMORA_HAVE_GIO
  std::string failure;
  GVariant* reply = Call("Inhibit", g_variant_new("(ss)", application.c_str(), reason.c_str()), G_VARIANT_TYPE("(u)"),
                         &failure);
  if (!reply) {
    Trace("IdleInhibit " + TraceQuote(reason) + " failed: " + TraceQuote(failure));
    return;
  }
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  cookie_ = cookie;
  Trace("IdleInhibit " + TraceQuote(reason) + " held");
#else
  (void)application;
  Trace("IdleInhibit " + TraceQuote(reason) + " failed: \"no D-Bus in this build\"");
#endif
}

void IdleInhibit::Release() {
  if (!cookie_) return;
#ifdef STREMORA_HAVE_GIO
  std::string failure;
  GVariant* reply = Call("UnInhibit", g_variant_new("(u)", *cookie_), nullptr, &failure);
  const bool released = reply != nullptr;
  if (reply) g_variant_unref(reply);
  Trace(released ? "IdleInhibit released" : "IdleInhibit release failed: " + TraceQuote(failure));
#endif
  cookie_.reset();
}

}  // namespace platform
