/** The notification dock, shared by the status bar's tray button and the progress toasts. */
export const notificationDock = $state({ expanded: true });
