// The members the hidden window adds to TilloroUsbHotplugPrivate on
// Windows, where the monitor's event source is that window
// (event_source_win32.cpp). hotplug_private.h places them; other platforms
// have none.
#pragma once

#include <windows.h>
#include <dbt.h>

// Functions.
#define TILLORO_HOTPLUG_WINDOW_FUNCTIONS                                              \
    /* Window thread: creates the hidden window and registers it for USB    */      \
    /* device notifications. Sets deviceNotification, not window. Null on   */      \
    /* failure.                                                              */      \
    HWND createWindow();                                                             \
    /* Window thread: the window procedure of every monitor window.          */      \
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam,     \
                                       LPARAM lParam);

// Fields, between owner and thread.
#define TILLORO_HOTPLUG_WINDOW_FIELDS                                                 \
    /* The hidden window: set by the window thread once it is ready,        */      \
    /* cleared by it when the window is gone; read under sourceMutex by     */      \
    /* stop().                                                               */      \
    HWND window;                                                                     \
    /* Window thread only: the USB notification registration, or null.     */      \
    HDEVNOTIFY deviceNotification;
