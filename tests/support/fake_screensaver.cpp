#include "support/fake_screensaver.h"

#ifdef STREMORA_HAVE_GIO
#include <gio/gio.h>

namespace testsupport {
namespace {

constexpr char kInterface[] =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer self) {
  auto* service = static_cast<FakeScreenSaver*>(self);
  if (g_strcmp0(method, "Inhibit") == 0) {
    const gchar *application = nullptr, *reason = nullptr;
    g_variant_get(parameters, "(&s&s)", &application, &reason);
    unsigned cookie = 0;
    service->Inhibit(application, reason, &cookie);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    return;
  }
  guint32 cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  if (service->UnInhibit(cookie)) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such cookie");
  }
}

}  // namespace

FakeScreenSaver::FakeScreenSaver(const std::string& busAddress) {
  thread_ = std::thread([this, busAddress] { Serve(busAddress); });
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return ready_; });
}

FakeScreenSaver::~FakeScreenSaver() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
  }
  thread_.join();
}

void FakeScreenSaver::Serve(const std::string& busAddress) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  bool owned = false;
  GError* error = nullptr;
  bus = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (bus) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {OnMethodCall, nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE; reply 1: the primary owner.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned = registration != 0 && result == 1;
      g_variant_unref(reply);
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    ok_ = owned;
    ready_ = true;
    loop_ = loop;
  }
  changed_.notify_all();
  if (owned) g_main_loop_run(loop);
  {
    std::lock_guard<std::mutex> hold(lock_);
    loop_ = nullptr;
  }
  if (registration) g_dbus_connection_unregister_object(bus, registration);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void FakeScreenSaver::Inhibit(const std::string& application, const std::string& reason, unsigned* cookie) {
  std::lock_guard<std::mutex> hold(lock_);
  *cookie = next_++;
  held_[*cookie] = application;
  calls_ += "Inhibit " + application + " " + reason + " -> " + std::to_string(*cookie) + "\n";
  changed_.notify_all();
}

bool FakeScreenSaver::UnInhibit(unsigned cookie) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_ += "UnInhibit " + std::to_string(cookie) + "\n";
  const bool known = held_.erase(cookie) == 1;
  changed_.notify_all();
  return known;
}

std::string FakeScreenSaver::Calls() {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

int FakeScreenSaver::Held() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(held_.size());
}

bool FakeScreenSaver::WaitForHeld(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, limit, [&] { return static_cast<int>(held_.size()) == count; });
}

}  // namespace testsupport
#endif
