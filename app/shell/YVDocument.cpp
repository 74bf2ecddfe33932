/*
 * Keeps the flags in step with the window; a closed document never opens again.
 */
#include "app/shell/YVDocument.h"

void YVDocument::show()
{
    if (!open_)
        return;
    shown_ = true;
    showWindow();
}

void YVDocument::close()
{
    if (!open_)
        return;
    // Cleared before closeWindow, so a nested close() returns at once.
    open_ = false;
    shown_ = false;
    closeWindow();
}

void YVDocument::windowDidClose()
{
    open_ = false;
    shown_ = false;
}
