// The application's top-level GTK windows, built from their settings in the compiled-in context.
#pragma once

#include "appshell/context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace appshell {

// A top-level window holding `content`, with every setting of `config` that GTK has a counterpart for
// (see config/README.md for those it has none for). Not shown yet.
GtkWindow* new_configured_window(const WindowConfig& config, GtkWidget* content);

// Opens the window as `config` says: maximised, full screen, shown, given the focus.
void show_configured_window(GtkWindow* window, const WindowConfig& config);

}  // namespace appshell
