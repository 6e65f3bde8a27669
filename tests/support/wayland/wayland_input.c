// Real input for a headless wlroots compositor (sway): a virtual pointer and
// a virtual keyboard on its seat, driven by one command a line read from a
// FIFO; after each command, once the compositor has taken it, a line is
// appended to the acknowledgement file. The devices live as long as the
// client, so the seat keeps its pointer and keyboard between commands (a
// device going away would end the menus and grabs it drove).
//
//   wayland_input FIFO ACK_FILE WIDTH HEIGHT
//   move X Y | click BUTTON | down BUTTON | up BUTTON   (BUTTON 1 left, 2 middle, 3 right)
//   key NAME | keydown NAME | keyup NAME                (X keysym names: a, Escape, Return, Alt_L)
//   wait MS
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* pointer_manager;
static struct zwp_virtual_keyboard_manager_v1* keyboard_manager;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Linux input codes: BTN_LEFT, BTN_MIDDLE, BTN_RIGHT.
static uint32_t button_code(int button) { return button == 3 ? 0x111 : button == 2 ? 0x112 : 0x110; }

// The evdev code of the key whose first symbol is the named one; 0 when none.
static uint32_t key_code(struct xkb_keymap* keymap, const char* name) {
  xkb_keysym_t wanted = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  if (wanted == XKB_KEY_NoSymbol) return 0;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = NULL;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) > 0 && syms[0] == wanted) return code - 8;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: wayland_input FIFO ACK_FILE WIDTH HEIGHT\n");
    return 2;
  }
  const uint32_t width = (uint32_t)atoi(argv[3]), height = (uint32_t)atoi(argv[4]);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wayland_input: no compositor\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !pointer_manager || !keyboard_manager) {
    fprintf(stderr, "wayland_input: the compositor has no virtual pointer or keyboard\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
  struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);

  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names names = {NULL, NULL, "us", NULL, NULL};
  struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    fprintf(stderr, "wayland_input: no keymap\n");
    return 1;
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = strlen(text) + 1;
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    fprintf(stderr, "wayland_input: cannot hand the keymap over\n");
    return 1;
  }
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  free(text);
  wl_display_roundtrip(display);

  FILE* commands = fopen(argv[1], "r");
  if (!commands) {
    fprintf(stderr, "wayland_input: cannot read %s\n", argv[1]);
    return 1;
  }
  char line[256];
  while (fgets(line, sizeof line, commands)) {
    char verb[32] = "", name[64] = "";
    int a = 0, b = 0;
    if (sscanf(line, "%31s", verb) != 1) continue;
    if (strcmp(verb, "move") == 0 && sscanf(line, "%*s %d %d", &a, &b) == 2) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)a, (uint32_t)b, width, height);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if ((strcmp(verb, "click") == 0 || strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0) &&
               sscanf(line, "%*s %d", &a) == 1) {
      if (strcmp(verb, "up") != 0) {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), button_code(a), WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
      if (strcmp(verb, "click") == 0) wl_display_roundtrip(display);
      if (strcmp(verb, "down") != 0) {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), button_code(a), WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
    } else if ((strcmp(verb, "key") == 0 || strcmp(verb, "keydown") == 0 || strcmp(verb, "keyup") == 0) &&
               sscanf(line, "%*s %63s", name) == 1) {
      const uint32_t code = key_code(keymap, name);
      if (code == 0) {
        fprintf(stderr, "wayland_input: no key for %s\n", name);
      } else {
        if (strcmp(verb, "keyup") != 0) zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
        if (strcmp(verb, "key") == 0) wl_display_roundtrip(display);
        if (strcmp(verb, "keydown") != 0) zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
      }
    } else if (strcmp(verb, "wait") == 0 && sscanf(line, "%*s %d", &a) == 1) {
      usleep((useconds_t)a * 1000);
    } else {
      fprintf(stderr, "wayland_input: not understood: %s", line);
    }
    wl_display_roundtrip(display);
    FILE* ack = fopen(argv[2], "a");
    if (ack) {
      fputs("done\n", ack);
      fclose(ack);
    }
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}
