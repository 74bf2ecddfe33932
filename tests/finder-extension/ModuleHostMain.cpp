// A second file-manager process for the watchdog tests: loads the module and runs the main loop until
// SIGTERM, then unloads it as the file manager does on exit.
#include "tests/finder-extension/NautilusTestHost.h"

#include <glib-unix.h>

int main()
{
    yvtest::NautilusModuleHost host(YV_NAUTILUS_MODULE_PATH);
    if (!host.loaded())
        return 2;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
