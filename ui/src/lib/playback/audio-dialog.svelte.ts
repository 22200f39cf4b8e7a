/** The "Réglages audio" dialog of the shell, opened from the video panel or an audio alert. */
export const audioSettingsDialog = $state({ open: false });
